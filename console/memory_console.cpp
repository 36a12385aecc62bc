#include "console/memory_console.h"

#include <algorithm>

namespace korbalin {
namespace {

std::int16_t toSide(int pixels) {
  return static_cast<std::int16_t>(std::clamp(pixels, 0, 32767));
}

}  // namespace

MemoryConsole::MemoryConsole(int widthPixels, int heightPixels)
    : CanvasConsole(widthPixels, heightPixels), pendingWidth_(widthPixels), pendingHeight_(heightPixels) {}

void MemoryConsole::pushKey(std::uint16_t code) {
  keys_.push_back(code);
}

void MemoryConsole::pushLine(std::string_view text) {
  for (char c : text) {
    std::uint16_t code = keyCodeForChar(c);
    if (code != 0) pushKey(code);
  }
  pushKey(kKeyEnter);
}

void MemoryConsole::resize(int widthPixels, int heightPixels) {
  pendingWidth_ = widthPixels;
  pendingHeight_ = heightPixels;
}

void MemoryConsole::setJoystick(int index, std::uint16_t reading) {
  if (index == 0 || index == 1) joystick_[index] = reading;
}

void MemoryConsole::setJoystickConnected(int index, bool connected) {
  if (index == 0 || index == 1) joystickConnected_[index] = connected;
}

void MemoryConsole::setMouseX(double x) {
  mouseX_ = x;
}

void MemoryConsole::setClockDays(double days) {
  clockDays_ = days;
}

void MemoryConsole::advanceClockSeconds(double seconds) {
  clockDays_ += seconds / kSecondsPerDay;
}

std::string MemoryConsole::printedText() const {
  std::string text;
  for (const PrintRecord& record : prints_) {
    if (!text.empty()) text += '\n';
    text += record.text;
  }
  return text;
}

std::int16_t MemoryConsole::width() {
  if (pendingWidth_ != canvas_.width || pendingHeight_ != canvas_.height) resizeCanvas(pendingWidth_, pendingHeight_);
  return toSide(canvas_.width);
}

std::int16_t MemoryConsole::height() {
  width();
  return toSide(canvas_.height);
}

void MemoryConsole::clear() {
  ++clearCount_;
  CanvasConsole::clear();
}

void MemoryConsole::pause(int milliseconds) {
  if (milliseconds <= 0) return;
  pauseMilliseconds_ += milliseconds;
  clockDays_ += milliseconds / kMillisecondsPerDay;
}

bool MemoryConsole::waitUntil(double days) {
  ++waitCount_;
  if (onWait) onWait(*this, days);
  if (nextKey_ < keys_.size()) return false;
  // The scripted clock never goes back.
  clockDays_ = std::max(clockDays_, days);
  return true;
}

std::uint16_t MemoryConsole::pollKey() {
  if (onPollKey) onPollKey(*this);
  ++pollKeyCount_;
  if (nextKey_ >= keys_.size()) return 0;
  return keys_[nextKey_++];
}

std::uint16_t MemoryConsole::waitKey() {
  // Once a wait: a scripted key comes at once.
  runIdle();
  if (nextKey_ >= keys_.size() && onKeysRunOut) onKeysRunOut(*this);
  if (nextKey_ < keys_.size()) return keys_[nextKey_++];
  if (closeWhenScriptEnds) throw ConsoleClosed{};
  return kKeyEnter;
}

bool MemoryConsole::resized() {
  return pendingWidth_ != canvas_.width || pendingHeight_ != canvas_.height;
}

std::uint16_t MemoryConsole::waitKeyOrResize() {
  runIdle();
  if (!resized() && nextKey_ >= keys_.size() && onKeysRunOut) onKeysRunOut(*this);
  if (resized()) return 0;
  if (nextKey_ < keys_.size()) return keys_[nextKey_++];
  if (closeWhenScriptEnds) throw ConsoleClosed{};
  return kKeyEnter;
}

std::uint16_t MemoryConsole::joystickX(int selector) {
  if (selector < 0 || selector > 2) return kStickResting;
  const int slot = selector == 2 ? 1 : 0;
  return joystickConnected_[slot] ? joystick_[slot] : kStickResting;
}

bool MemoryConsole::joystickConnected(int selector) {
  if (selector < 0 || selector > 2) return false;
  return joystickConnected_[selector == 2 ? 1 : 0];
}

double MemoryConsole::mouseX() {
  return mouseX_;
}

double MemoryConsole::clockDays() {
  return clockDays_;
}

void MemoryConsole::showError(std::string_view message) {
  errors_.emplace_back(message);
}

void MemoryConsole::onPrint(int x, int y, std::string_view text) {
  if (recordPrints) prints_.push_back(PrintRecord{x, y, colour_, fontSize_, std::string(text)});
}

}  // namespace korbalin
