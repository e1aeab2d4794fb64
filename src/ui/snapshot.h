// Stored snapshots: the half-size, quality-80 JPEG that a save makes from
// the full-size page shot, and its file name made of the local date and
// time ("200435972.jpg" for 5 March 2004, 09:07:02).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/os/os_system.h"

namespace tav::ui {

// Quality of the stored snapshots.
constexpr int kSnapshotQuality = 80;

// Year, month, day, hour, minute and second as decimal numbers without
// leading zeros or separators, then ".jpg".
std::string snapshotName(const os::LocalTime& t);

// snapshotName(t), or when `taken` says that name is in use the first free
// of "<digits>_2.jpg", "<digits>_3.jpg", ...: a save never replaces another
// bookmark's file, also when two saves fall in the same second or two dates
// run together alike (1 Nov 1:02:03 and 11 Jan 1:02:03 both give 2004111123).
std::string uniqueSnapshotName(const os::LocalTime& t,
                               const std::function<bool(const std::string&)>& taken);

// Decodes the JPEG page shot at half scale (each side halved, rounded up),
// encodes that at quality 80 (baseline, colour) and writes it to imagesDir +
// a unique name for `t`; returns the name (without folder).
// Throws when the shot cannot be read or decoded or the file cannot be
// written; nothing is left behind then.
std::string makeSnapshot(const std::vector<std::uint8_t>& pageShot, const std::string& imagesDir,
                         const os::LocalTime& t);

}  // namespace tav::ui
