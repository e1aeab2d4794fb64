/*
 * Keeps one progress line redrawn in place. Add counts rows, reads the clock once every
 * kRowsPerCheck rows, and redraws with a carriage return when kRedrawSeconds have passed since the
 * last draw. Finish draws the final figures, ends the line and clears out_, so later calls draw
 * nothing. The destructor calls Finish unless an exception is unwinding. The clock is a parameter,
 * so any time source can drive it.
 */
#include "cli/progress.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <iostream>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace tav::cli {

namespace {

// Redraws at most this often.
constexpr double kRedrawSeconds = 0.2;
// The clock is looked at once per this many rows.
constexpr int64_t kRowsPerCheck = 256;

// A comma goes before each digit whose count of remaining digits is a multiple of three: 1234567
// gives "1,234,567".
std::string grouped(int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

bool isTerminal(FILE* f) {
#ifdef _WIN32
  return _isatty(_fileno(f)) != 0;
#else
  return ::isatty(::fileno(f)) != 0;
#endif
}

}  // namespace

std::string progressText(const std::string& label, int64_t rows, double seconds) {
  std::string text = label + ": " + grouped(rows) + " rows";
  // 500 rows in 2 seconds shows "250 rows/s".
  if (seconds > 0) text += ", " + grouped(std::llround(double(rows) / seconds)) + " rows/s";
  return text;
}

TProgressLine::TProgressLine(std::ostream* out, std::string label, Clock clock)
    : out_(out), label_(std::move(label)), clock_(std::move(clock)) {
  if (out_) start_ = lastDraw_ = clock_();
}

TProgressLine::~TProgressLine() {
  if (!out_) return;
  try {
    // While an exception unwinds, the final figures are not drawn; only the line is ended.
    if (std::uncaught_exceptions() > 0) {
      // The command's error follows on a line of its own.
      *out_ << "\n";
      out_->flush();
    } else {
      Finish();
    }
  } catch (...) {
    // A terminal that went away has nowhere to report to.
  }
}

double TProgressLine::steadySeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::ostream* TProgressLine::StderrIfTerminal(bool unlessStdoutTerminal) {
  if (!isTerminal(stderr)) return nullptr;
  if (unlessStdoutTerminal && isTerminal(stdout)) return nullptr;
  return &std::cerr;
}

void TProgressLine::Add(int64_t rows) {
  rows_ += rows;
  // sinceCheck_ gathers rows across calls, so calling Add() with no argument reads the clock on
  // every 256th call.
  if (!out_ || (sinceCheck_ += rows) < kRowsPerCheck) return;
  sinceCheck_ = 0;
  const double now = clock_();
  if (now - lastDraw_ < kRedrawSeconds) return;
  lastDraw_ = now;
  draw();
}

void TProgressLine::Finish() {
  if (!out_) return;
  draw();
  *out_ << "\n";
  out_->flush();
  // Cleared so the destructor and any later Add or Finish do nothing.
  out_ = nullptr;
}

void TProgressLine::draw() {
  const std::string text = progressText(label_, rows_, clock_() - start_);
  // Blanks over what a longer earlier text left.
  const size_t pad = drawnLength_ > text.size() ? drawnLength_ - text.size() : 0;
  *out_ << '\r' << text << std::string(pad, ' ');
  out_->flush();
  // The next draw pads with spaces up to this length.
  drawnLength_ = text.size();
}

}  // namespace tav::cli
