#include "control/net_lobby.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "console/memory_console.h"
#include "net/lockstep.h"
#include "tests/captured.h"
#include "tests/core/support.h"
#include "tests/route_points.h"
#include "tests/temp_dir.h"

namespace korbalin {
namespace {

// A network side whose joining goes as the test says: the state at each
// look, and whether a new try may start.
class ScriptedSession : public NetSession {
 public:
  bool host = false;
  int slot = 2;
  NetAddress where{"127.0.0.1", 4780, false};
  std::array<bool, kRiderSlots> joiners{};
  std::function<JoinState(int look)> state = [](int) { return JoinState::Connecting; };
  bool retryStarts = true;
  int looks = 0;
  int retries = 0;

  bool isHost() const override { return host; }
  int ownSlot() const override { return slot; }
  NetAddress address() const override { return where; }
  NetShared& shared() override { return *shared_; }
  std::array<bool, kRiderSlots> joinerSlots() override { return joiners; }
  StartRace beginRace(const std::string&, const StartRace& start,
                      const std::array<std::int16_t, kRiderSlots>&) override {
    return start;
  }
  JoinState joinState() override { return state(looks++); }
  RefusalReason refusal() override { return RefusalReason::WrongCode; }
  bool retryJoin(std::string& error) override {
    ++retries;
    if (!retryStarts) error = "cannot connect to 127.0.0.1";
    return retryStarts;
  }
  void takeStart(std::string&, StartRace&) override {}
  void reportDrops() override {}

 private:
  std::unique_ptr<NetShared> shared_ = std::make_unique<NetShared>();
};

struct JoinWait : ::testing::Test {
  MemoryConsole console;
  ScriptedSession session;
  test::Captured errors;
  ProgramOptions options;
  LobbyView view;

  JoinWait() {
    options.errors = errors.file();
    // Each look at the keys is a second later.
    console.onPollKey = [](MemoryConsole& c) { c.advanceClockSeconds(1); };
  }
  bool shown(const std::string& text) const { return console.printedText().find(text) != std::string::npos; }
};

// No host for 30 s, each try lost after 10: the joiner says on screen and
// once on the error stream that it goes on trying, starts a new try after
// each lost one, and takes the start of a host that answers at last.
TEST_F(JoinWait, TriesAgainUntilAHostAnswers) {
  session.state = [](int look) {
    if (look == 10 || look == 20) return JoinState::Lost;
    if (look >= 40) return JoinState::Started;
    return look >= 30 ? JoinState::Welcomed : JoinState::Connecting;
  };
  EXPECT_EQ(waitForStart(console, options, session, view), JoinWaitEnd::Started);
  EXPECT_EQ(session.retries, 2);
  EXPECT_TRUE(shown("CZEKAM NA GOSPODARZA"));
  EXPECT_TRUE(shown("BRAK GOSPODARZA - PROBUJE DALEJ (PROBA 2)"));
  EXPECT_TRUE(shown("BRAK GOSPODARZA - PROBUJE DALEJ (PROBA 3)"));
  EXPECT_TRUE(shown("PRZYJETY - GOSPODARZ WYBIERA TRASE"));
  EXPECT_TRUE(shown("GOSPODARZ: 127.0.0.1:4780"));
  EXPECT_TRUE(console.errors().empty());
  const std::string said = errors.text();
  EXPECT_EQ(said, "korbalin: no answer from the host: still trying until Esc\n");
  EXPECT_EQ(view.step, LobbyStep::Welcomed);
  EXPECT_EQ(view.attempt, 3);
}

// Esc ends the wait at once; a refusal and a try that cannot start are
// said on the error stream and in the window.
TEST_F(JoinWait, EndsOnEscRefusalOrATryThatCannotStart) {
  int polls = 0;
  console.onPollKey = [&polls](MemoryConsole& c) {
    c.advanceClockSeconds(1);
    if (++polls == 100) c.pushKey(kKeyEsc);
  };
  EXPECT_EQ(waitForStart(console, options, session, view), JoinWaitEnd::Esc);
  EXPECT_EQ(polls, 100);
  EXPECT_TRUE(console.errors().empty());

  session.state = [](int look) { return look < 3 ? JoinState::Connecting : JoinState::Refused; };
  session.looks = 0;
  EXPECT_EQ(waitForStart(console, options, session, view), JoinWaitEnd::Failed);
  ASSERT_EQ(console.errors().size(), 1u);
  EXPECT_EQ(console.errors()[0], "ODMOWA: ZLY KOD ALBO BRAK KODU");

  session.state = [](int) { return JoinState::Lost; };
  session.retryStarts = false;
  EXPECT_EQ(waitForStart(console, options, session, view), JoinWaitEnd::Failed);
  ASSERT_EQ(console.errors().size(), 2u);
  EXPECT_EQ(console.errors()[1], "cannot connect to 127.0.0.1");
  EXPECT_NE(errors.text().find("the host refused this machine"), std::string::npos);
}

// A host that was there and leaves before the start is waited for again.
TEST_F(JoinWait, AHostGoneBeforeTheStartIsTriedAgain) {
  session.state = [](int look) {
    if (look < 3) return JoinState::Welcomed;
    if (look == 3) return JoinState::Lost;
    return look < 8 ? JoinState::Connecting : JoinState::Started;
  };
  EXPECT_EQ(waitForStart(console, options, session, view), JoinWaitEnd::Started);
  EXPECT_EQ(session.retries, 1);
  EXPECT_NE(errors.text().find("the host is gone before the start: trying again"), std::string::npos);
  EXPECT_TRUE(shown("BRAK GOSPODARZA - PROBUJE DALEJ (PROBA 2)"));
}

// While the prompts wait for their keys, the host's block follows the
// machines that join; the prompts' echo stays where the player types.
TEST(HostLobbyBlock, FollowsTheJoinersWhileThePromptsWait) {
  MemoryConsole console;
  ScriptedSession session;
  session.host = true;
  session.slot = 0;
  session.where = {"", 4780, true};
  console.print("MASA (80 kg) ", false);
  {
    const HostLobbyShown lobby(console, session);
    console.pushLine("7");
    EXPECT_EQ(console.inputNumber(""), 7);
    const std::string before = console.printedText();
    EXPECT_NE(before.find("ZAWODNIK 2: ten komputer (wolne dla gracza z sieci)"), std::string::npos);
    EXPECT_NE(before.find("ADRES: kazdy adres tego komputera, port 4780"), std::string::npos);
    EXPECT_NE(before.find("KOD: wymagany"), std::string::npos);

    session.joiners[2] = true;
    console.clearPrints();
    console.pushLine("3");
    EXPECT_EQ(console.inputNumber("SZYBKOSC (1-...) "), 3);
    const std::vector<PrintRecord>& prints = console.prints();
    const auto echo = std::find_if(prints.begin(), prints.end(), [](const PrintRecord& p) { return p.text == "3"; });
    ASSERT_NE(echo, prints.end());
    // Right after the prompt, on its row, in the text's own colour.
    EXPECT_EQ(echo->x, static_cast<int>(std::string("SZYBKOSC (1-...) ").size()) * console.cellWidth());
    EXPECT_EQ(echo->y, console.lineHeight());
    EXPECT_EQ(echo->colour, kProfileColour);
    EXPECT_NE(console.printedText().find("ZAWODNIK 2: GRACZ Z SIECI"), std::string::npos);

    // Nothing changed: nothing drawn again.
    console.clearPrints();
    console.pushLine("");
    console.inputNumber("");
    EXPECT_EQ(console.printedText().find("ZAWODNIK"), std::string::npos);
  }
  // Gone with the prompts.
  session.joiners[3] = true;
  console.clearPrints();
  console.pushLine("");
  console.inputNumber("");
  EXPECT_EQ(console.printedText().find("ZAWODNIK"), std::string::npos);
}

// A host's whole run with nobody joined: the block below the prompts, its
// last word with the route and the slots as the race takes them, the race,
// and a finish box that Enter and other keys leave up until Esc.
TEST(HostRun, TheBlockEndsWithTheRouteAndOnlyEscEndsTheFinishBox) {
  test::TempDir routes;
  routes.write("TRASA4.CSV", test::routeCsv(test::flatRoute(300, 20)));
  auto sim = std::make_unique<Simulation>();
  MemoryConsole console;
  ScriptedSession session;
  session.host = true;
  session.slot = 0;
  test::Captured results;
  test::Captured errors;
  ProgramOptions options;
  options.routeFolders = {routes.path()};
  options.results = results.file();
  options.errors = errors.file();
  for (const char* answer : {"", "", "", "4"}) console.pushLine(answer);
  int runOuts = 0;
  // Pressed only once the finish box waits: a key pressed earlier would be the race's.
  console.onKeysRunOut = [&runOuts](MemoryConsole& c) {
    if (runOuts++ > 0) return;
    for (std::uint16_t key : {kKeyEnter, keyCodeForChar('x'), keyCodeForChar('w'), kKeyEsc}) c.pushKey(key);
  };
  EXPECT_EQ(runNetProgram(*sim, console, options, session), 0);
  EXPECT_EQ(runOuts, 1);
  // Esc was the last key taken: none is left.
  EXPECT_EQ(console.pollKey(), 0);
  const std::string text = console.printedText();
  EXPECT_NE(text.find("ZAWODNIK 2: ten komputer (wolne dla gracza z sieci)"), std::string::npos);
  const std::string route = "TRASA: " + std::to_string(static_cast<int>(sim->route.endDistance)) + " m";
  EXPECT_NE(text.find(route), std::string::npos) << route;
  EXPECT_NE(text.find("ZAWODNIK 2: TEN KOMPUTER"), std::string::npos);
  EXPECT_NE(text.find("  Esc - koniec "), std::string::npos);
  EXPECT_EQ(text.find("nowy wyscig"), std::string::npos);
  EXPECT_FALSE(results.text().empty());
}

}  // namespace
}  // namespace korbalin
