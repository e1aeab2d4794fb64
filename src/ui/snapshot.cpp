/*
 * Names and writes stored snapshots. makeSnapshot decodes the page shot at half scale, encodes it
 * again at kSnapshotQuality, and saves it under a name from uniqueSnapshotName. That name is
 * snapshotName's digits, with _2, _3, ... added while the taken test reports the name in use.
 */
#include "ui/snapshot.h"

#include "platform/forms/graphics.h"
#include "platform/forms/jpeg_image.h"
#include "platform/os/os_file.h"

namespace tav::ui {

std::string snapshotName(const os::LocalTime& t) {
  std::string s;
  for (int v : {t.year, t.month, t.day, t.hour, t.minute, t.second}) s += std::to_string(v);
  return s + ".jpg";
}

std::string uniqueSnapshotName(const os::LocalTime& t,
                               const std::function<bool(const std::string&)>& taken) {
  std::string name = snapshotName(t);
  // The stem drops the four characters of ".jpg": "200435972.jpg" gives "200435972", so the second
  // try is "200435972_2.jpg".
  const std::string stem = name.substr(0, name.size() - 4);
  for (int n = 2; taken(name); ++n) name = stem + "_" + std::to_string(n) + ".jpg";
  return name;
}

std::string makeSnapshot(const std::vector<std::uint8_t>& pageShot, const std::string& imagesDir,
                         const os::LocalTime& t) {
  forms::TJPEGImage shot;
  shot.LoadFromData(pageShot);
  shot.Scale = forms::TJPEGScale::jsHalf;
  shot.Strict = true;  // a damaged shot is no bookmark's picture
  forms::TBitmap half;
  try {
    shot.DecodeTo(half);
  } catch (const forms::EJPEG& e) {
    throw forms::EJPEG("The page shot cannot be read: " + e.Message());
  }

  forms::TJPEGImage stored;
  stored.CompressionQuality = kSnapshotQuality;
  stored.Assign(half);

  const std::string name =
      uniqueSnapshotName(t, [&](const std::string& n) { return os::fileExists(imagesDir + n); });
  try {
    stored.SaveToFile(imagesDir + name);
  } catch (...) {
    // A failed write may have created a partial file, so it is removed before the error
    // propagates.
    os::deleteFile(imagesDir + name);  // no half-written snapshot stays
    throw;
  }
  return name;
}

}  // namespace tav::ui
