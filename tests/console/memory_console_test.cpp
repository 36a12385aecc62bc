#include "console/memory_console.h"

#include <gtest/gtest.h>

#include <cstring>

namespace korbalin {
namespace {

TEST(MemoryConsoleEntry, NumbersWithBackspaceAndEsc) {
  struct Case {
    const char* typed;
    bool backspaceBeforeEnd;
    double expected;
  };
  const Case cases[] = {
      {"75,5", false, 75.5}, {"3.7", false, 3.7}, {"-5", false, -5}, {"abc", false, 0},
      {"", false, 0},        {"129", true, 12},   {"", true, 0},     {"1e999", false, 0},
  };
  for (const Case& c : cases) {
    MemoryConsole console;
    for (const char* p = c.typed; *p; ++p) console.pushKey(keyCodeForChar(*p));
    console.pushKey(kKeyEsc);  // an ordinary key here: ignored
    if (c.backspaceBeforeEnd) console.pushKey(kKeyBackspace);
    console.pushKey(kKeyEnter);
    EXPECT_DOUBLE_EQ(console.inputNumber("Waga: "), c.expected) << c.typed;
  }
}

TEST(MemoryConsoleEntry, TextEchoesErasesAndEndsTheLine) {
  MemoryConsole console(400, 100);
  console.pushLine("Anna");
  console.pushKey(kKeyBackspace);
  console.pushKey(kKeyBackspace);
  console.pushLine("xyz");
  char name[16];
  console.moveTo(0, 26);
  console.inputText("Imie: ", name, sizeof name);
  EXPECT_STREQ(name, "Anna");
  EXPECT_EQ(console.textX(), 0);
  EXPECT_EQ(console.textY(), 26 + console.lineHeight());
  EXPECT_EQ(console.printedText(), "Imie: \nA\nn\nn\na");

  // The erased cells are blank again after a Backspace.
  // An entry of capacity 2 takes, and shows, one character only.
  console.inputText("", name, 2);
  EXPECT_STREQ(name, "x");
  MemoryConsole expected(400, 100);
  expected.moveTo(0, 26);
  expected.print("Imie: Anna", true);
  expected.print("x", false);
  EXPECT_EQ(console.canvas().pixels, expected.canvas().pixels);
}

TEST(MemoryConsoleEntry, LineLengthIsBounded) {
  MemoryConsole console;
  console.pushLine(std::string(200, '7'));
  char text[256];
  console.inputText("", text, sizeof text);
  EXPECT_EQ(std::strlen(text), 64u);
}

TEST(MemoryConsoleScript, KeysPollsAndClose) {
  MemoryConsole console;
  int calls = 0;
  console.onPollKey = [&](MemoryConsole&) { ++calls; };
  console.pushKey(kKeyEsc);
  EXPECT_EQ(console.pollKey(), kKeyEsc);
  EXPECT_EQ(console.pollKey(), 0);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(console.pollKeyCount(), 2);
  EXPECT_THROW(console.waitKey(), ConsoleClosed);
  EXPECT_THROW(console.inputNumber("?"), ConsoleClosed);
}

TEST(MemoryConsoleScript, DevicesClockAndSize) {
  MemoryConsole console(320, 200);
  EXPECT_EQ(console.joystickX(0), 32767);
  console.setJoystick(0, 40000);
  console.setJoystick(1, 65535);
  EXPECT_EQ(console.joystickX(0), 40000);
  EXPECT_EQ(console.joystickX(2), 65535);
  // Unplugged, a stick reads as at rest and its scripted reading waits.
  EXPECT_TRUE(console.joystickConnected(0));
  EXPECT_TRUE(console.joystickConnected(2));
  console.setJoystickConnected(1, false);
  EXPECT_TRUE(console.joystickConnected(0));
  EXPECT_FALSE(console.joystickConnected(2));
  EXPECT_EQ(console.joystickX(2), 32767);
  console.setJoystickConnected(1, true);
  EXPECT_EQ(console.joystickX(2), 65535);
  EXPECT_FALSE(console.joystickConnected(3));
  console.setMouseX(123.5);
  EXPECT_EQ(console.mouseX(), 123.5);

  EXPECT_EQ(console.clockDays(), 0.5);
  console.pause(1500);
  console.advanceClockSeconds(8.5);
  EXPECT_EQ(console.pauseMilliseconds(), 1500);
  EXPECT_NEAR(console.clockDays(), 0.5 + 10.0 / 86400.0, 1e-12);

  console.print("x", false);
  console.resize(640, 480);
  EXPECT_EQ(console.canvas().width, 320);  // not before the next size read
  EXPECT_EQ(console.width(), 640);
  EXPECT_EQ(console.height(), 480);
  // The text printed before the new size stays on the screen.
  EXPECT_EQ(console.canvas().width, 640);
  bool kept = false;
  for (int y = 0; y < 13; ++y) {
    for (int x = 0; x < 7; ++x) kept |= console.pixel(x, y) != CanvasConsole::backgroundColour();
  }
  EXPECT_TRUE(kept);
  EXPECT_EQ(console.pixel(600, 400), CanvasConsole::backgroundColour());

  console.showError("Brak trasy");
  ASSERT_EQ(console.errors().size(), 1u);
  EXPECT_EQ(console.errors()[0], "Brak trasy");
}

TEST(MemoryConsoleScript, PrintRecordsWhereTextWent) {
  MemoryConsole console;
  console.moveToCell(2, 3);
  console.setColour(3);
  console.printNumber(75.5, true);
  console.recordPrints = false;
  console.print("unseen", false);
  ASSERT_EQ(console.prints().size(), 1u);
  const PrintRecord& record = console.prints()[0];
  EXPECT_EQ(record.x, console.cellWidth());
  EXPECT_EQ(record.y, 2 * console.lineHeight());
  EXPECT_EQ(record.colour, 3);
  EXPECT_EQ(record.fontSize, kDefaultFontSize);
  EXPECT_EQ(record.text, "75,5");
}

}  // namespace
}  // namespace korbalin
