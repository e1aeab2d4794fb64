// The progress line of a long-running command: rows done and the rate so
// far, drawn in place on a terminal and redrawn at most five times a second,
// with the final figures left on their own line at the end. Where the line
// would go to a file or a pipe nothing at all is written, so scripts and
// tests see a command's output unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace tav::cli {

// "<label>: 1,234,567 rows, 250,000 rows/s" (no rate before any time has
// passed).
std::string progressText(const std::string& label, int64_t rows, double seconds);

class TProgressLine {
 public:
  // Seconds from any fixed point.
  using Clock = std::function<double()>;

  // Draws on `out`; nullptr draws nothing.
  TProgressLine(std::ostream* out, std::string label, Clock clock = steadySeconds);
  // Leaves the final figures (Finish) unless the command failed on the way.
  ~TProgressLine();
  TProgressLine(const TProgressLine&) = delete;
  TProgressLine& operator=(const TProgressLine&) = delete;

  // Counts `rows` more rows done; cheap enough to call for every row.
  void Add(int64_t rows = 1);
  // Draws the final figures and ends the line; nothing more is drawn after.
  void Finish();

  // Standard error when it is a terminal and `unlessStdoutTerminal` does not
  // rule it out (a command whose output fills the same screen); else nullptr.
  static std::ostream* StderrIfTerminal(bool unlessStdoutTerminal = false);
  static double steadySeconds();

 private:
  void draw();

  std::ostream* out_;
  std::string label_;
  Clock clock_;
  double start_ = 0, lastDraw_ = 0;
  int64_t rows_ = 0;
  int64_t sinceCheck_ = 0;
  size_t drawnLength_ = 0;
};

}  // namespace tav::cli
