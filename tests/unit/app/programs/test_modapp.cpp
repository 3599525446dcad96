// Model application: command words of the semaphore, menu answers, polling
// interval, exchange steps, dump options, semaphore files and the command
// handling of the time loop on the minimal basin; the strict check of the
// look-ups after a step.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/diagstrm.h"
#include "app/programs/richards/modapuzr.h"
#include "app/signals.h"
#include "app/takengrids.h"
#include "unsatzon/unsatzon.h"
#include "test_codes.h"
#include "test_files.h"
#include "test_scratch.h"

namespace fs = std::filesystem;

namespace test_modapp {

using richards::ModellApplication;

inline std::string ReadAll(const std::filesystem::path& p) { return testfiles::ReadFile(p); }

// The basic basin in a directory of its own; the application runs there.
class Application : public scratch::ScratchTest {
 protected:
  void SetUp() override { OpenScratch("basic", true); }
  void TearDown() override {
    if (app) app->ClearMemory();
    app.reset();
    CloseScratch();
  }
  void Create(std::vector<std::string> extra = {}) {
    args = {"tarnwellrzo64", "control.ini"};
    for (auto& e : extra) args.push_back(e);
    argv.clear();
    for (auto& a : args) argv.push_back(a.data());
    app = ApplicationSkeleton::SetUp<ModellApplication>(diag.get(), static_cast<int>(argv.size()), argv.data(), 1);
    app->commandInput = &input;
  }

  std::unique_ptr<ModellApplication> app;
  std::vector<std::string> args;
  std::vector<char*> argv;
  std::istringstream input;
};

TEST(SemaphoreCommand, WordsAfterCommandKey) {
  struct Case {
    const char* line;
    int current, expected;
  } cases[] = {
      {"Command=SaveAndContinue;", 0, 3},
      {"Command=Continue;", 1, 0},
      {"Command=Finish;", 0, 1},
      {"Command=StopWithoutSaving", 0, 2},
      {"Command= Finish;", 3, 3},           // the word is empty
      {"date 2001 Command=Finish;", 0, 1},  // text before the key
      {"Finish", 3, 3},                     // no key
      {"Command=Pause;", 1, 1},             // unknown word
      {"Command=Finish_now Command=Continue", 0, 1},  // the first key counts; '_' belongs to the word
  };
  for (const Case& c : cases) EXPECT_EQ(CommandFromSemaphoreLine(c.line, c.current), c.expected) << c.line;
}

TEST(CommandMenu, AnswerIsFirstNonBlankDigit) {
  struct Case {
    const char* text;
    int expected;
  } cases[] = {{"  \n 3\n", 3}, {"1", 1}, {"x", 0}, {"7", 7}, {"", 0}, {"23", 2}};
  for (const Case& c : cases) {
    std::istringstream in(c.text);
    EXPECT_EQ(ReadCommandAnswer(in), c.expected) << '"' << c.text << '"';
  }
}

TEST(SemaphoreWait, PollingIntervalIsAValidTimespec) {
  const timespec a = PollingInterval(1500), b = PollingInterval(100), c = PollingInterval(1000);
  EXPECT_EQ(a.tv_sec, 1);
  EXPECT_EQ(a.tv_nsec, 500000000L);
  EXPECT_EQ(b.tv_sec, 0);
  EXPECT_EQ(b.tv_nsec, 100000000L);
  EXPECT_EQ(c.tv_sec, 1);  // nanosleep refuses 1e9 ns
  EXPECT_EQ(c.tv_nsec, 0);
}

TEST(Coupling, ExchangeStepByMode) {
  const Date last{6, 1, 1, 2001};
  const Date nextHour{7, 1, 1, 2001}, nextDay{6, 2, 1, 2001};
  EXPECT_TRUE(IsExchangeStep('I', last, last));
  EXPECT_TRUE(IsExchangeStep('H', last, nextHour));
  EXPECT_FALSE(IsExchangeStep('D', last, nextHour));
  EXPECT_TRUE(IsExchangeStep('D', last, nextDay));
  EXPECT_FALSE(IsExchangeStep('M', last, nextDay));
  EXPECT_TRUE(IsExchangeStep('Y', kNoExchange, last));  // first step after the start value -1
  EXPECT_FALSE(IsExchangeStep('X', kNoExchange, last));
}

TEST(DumpOptionsTest, ArgumentsSetModeCountAndFlags) {
  const scratch::TempLog log("dumpoptions");
  diagstream& diag = *log.diag;
  const auto parse = [&diag](std::vector<std::string> a) {
    a.insert(a.begin(), "prog");
    std::vector<char*> v;
    for (auto& s : a) v.push_back(s.data());
    return ReadDumpOptions(&diag, static_cast<int>(v.size()), v.data());
  };
  DumpOptions o = parse({"control.ini", "-dumpmode:12x"});
  EXPECT_TRUE(o.dumpMode);
  EXPECT_EQ(o.maxDumpFiles, 12);
  o = parse({"-dumpmode: 7"});
  EXPECT_EQ(o.maxDumpFiles, 7);
  o = parse({"-dumpmode"});
  EXPECT_TRUE(o.dumpMode);
  EXPECT_EQ(o.maxDumpFiles, 0);
  o = parse({"-dumpmode-closeAfterDump", "-repairAfterDump"});
  EXPECT_TRUE(o.dumpMode);
  EXPECT_FALSE(o.closeAfterDump);
  EXPECT_TRUE(o.repairAfterDump);
  for (const char* bad : {"-dumpmode:abc", "-dumpmode:", "-dumpmode:99999999999999999999999"}) {
    int code = 0;
    try {
      parse({bad});
    } catch (int c) {
      code = c;
    }
    EXPECT_EQ(code, 1061) << bad;
  }
}

TEST_F(Application, SemaphoreWriteIsAtomicAndWithoutLineEnd) {
  Create();
  const fs::path sub = dir / "exchange";
  fs::create_directory(sub);
  const fs::path target = sub / "inform.sem";
  app->WriteSemaphore(target.string(), "Command=Continue;");
  app->WriteFinishSemaphore(target.string());
  EXPECT_EQ(ReadAll(target), "Command=Finish;");
  app->WriteSemaphore(target.string(), nullptr);
  EXPECT_EQ(ReadAll(target), "");
  EXPECT_FALSE(fs::exists(sub / "Tarnwell_Olm_temporary_semaphore.file"));
  int code = 0;
  try {
    app->WriteSemaphore((dir / "missing" / "inform.sem").string(), "x");
  } catch (int c) {
    code = c;
  }
  EXPECT_NE(code, 0);  // a semaphore that cannot be written is reported, not lost
}

TEST_F(Application, SemaphoreWriteReplacesALinkUnderItsTemporaryName) {
  Create();
  const fs::path sub = dir / "exchange";
  fs::create_directory(sub);
  const fs::path outside = dir / "outside.txt";
  {
    std::ofstream(outside) << "not the run's";
  }
  fs::create_symlink(outside, sub / "Tarnwell_Olm_temporary_semaphore.file");
  app->WriteSemaphore((sub / "inform.sem").string(), "Command=Continue;");
  EXPECT_EQ(ReadAll(sub / "inform.sem"), "Command=Continue;");
  EXPECT_FALSE(fs::is_symlink(sub / "inform.sem"));
  EXPECT_EQ(ReadAll(outside), "not the run's");
}

TEST_F(Application, WaitForFileReadsTheCommand) {
  Create();
  const fs::path sem = dir / "model.sem";
  std::ofstream(sem) << "from the groundwater model: Command=Finish; done\nCommand=Continue;\n";
  EXPECT_EQ(app->WaitForFile(sem.string(), 10), 1);
  EXPECT_EQ(app->command.load(), 1);
  EXPECT_TRUE(fs::exists(sem));  // the coupling reader deletes it later
}

TEST_F(Application, CtrlCWhileWaitingAnswered2Stops) {
  Create();
  input.str("2");
  app->command = 1;  // Ctrl-C pressed before the file exists
  int code = 0;
  try {
    app->WaitForFile((dir / "never.sem").string(), 1);
  } catch (int c) {
    code = c;
  }
  EXPECT_EQ(code, 98);
}

TEST_F(Application, CommandHandling) {
  Create();
  struct Case {
    int command;
    const char* answer;
    int expected;
  } cases[] = {{1, "3", 0}, {1, "0", 0}, {1, "x", 0}, {1, "7", 0}, {3, "", 0}, {7, "", 0}, {1, "1", 99}};
  for (const Case& c : cases) {
    input.clear();
    input.str(c.answer);
    app->command = c.command;
    app->HandleCommand(app->AgreeOnCommand());
    EXPECT_EQ(app->command.load(), c.expected) << c.command << " / " << c.answer;
  }
}

// A Ctrl-C that comes after the step has agreed on its command is neither
// lost nor carried out there without the menu (with several processes, one
// process alone would finish): it is answered at the next agreement.
TEST_F(Application, CtrlCAfterTheAgreementIsAnsweredAtTheNextStep) {
  Create();
  const std::int64_t end = app->defaults->endKey;
  for (const int agreed : {0, 3}) {
    app->command = agreed;
    input.clear();
    input.str("");
    ASSERT_EQ(app->AgreeOnCommand(), agreed);
    app->command = 1;  // what the SIGINT handler does now
    app->HandleCommand(agreed);
    EXPECT_EQ(app->command.load(), 1) << agreed;
    EXPECT_EQ(app->defaults->endKey, end) << agreed;  // no finish
    input.clear();
    input.str("0");
    testing::internal::CaptureStdout();
    EXPECT_EQ(app->AgreeOnCommand(), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("choose one of the above options: "), std::string::npos);
  }
}

TEST_F(Application, RealCtrlCAnswered1FinishesTheRun) {
  Create();
  SetSignalTargets(app->GetSignalTargets());
  std::signal(SIGINT, OnCtrlC);
  input.str("1\n");
  testing::internal::CaptureStdout();
  std::raise(SIGINT);
  const int result = app->run();
  const std::string out = testing::internal::GetCapturedStdout();
  ClearSignalTargets();
  std::signal(SIGINT, SIG_DFL);
  EXPECT_EQ(result, 99);
  EXPECT_NE(out.find("Cntr-C pressed! please wait..."), std::string::npos);
  EXPECT_NE(out.find("choose one of the above options: "), std::string::npos);
}

// The answer 0 puts the Ctrl-C handler back like every other answer: a
// second Ctrl-C brings up the menu again.
TEST_F(Application, CtrlCAfterTheAnswerZeroIsAnsweredAgain) {
  Create();
  SetSignalTargets(app->GetSignalTargets());
  std::signal(SIGINT, OnCtrlC);
  testing::internal::CaptureStdout();
  std::raise(SIGINT);
  input.str("0");
  app->HandleCommand(app->AgreeOnCommand());
  ASSERT_EQ(app->command.load(), 0);
  std::raise(SIGINT);
  const int word = app->command.load();
  testing::internal::GetCapturedStdout();
  ClearSignalTargets();
  std::signal(SIGINT, SIG_DFL);
  EXPECT_EQ(word, 1);
}

TEST_F(Application, MinimalBasinRunsOneStep) {
  Create();
  EXPECT_EQ(app->run(), 0);
  EXPECT_EQ(app->current.year, -9999);
  EXPECT_EQ(app->endFlag, 1);
}

// The small soil basin (the soil model on) in the strict mode of the
// tests, as the end-to-end runs have it.
class StrictApplication : public Application {
 protected:
  void SetUp() override {
    OpenScratch("soilbasin", true);
    wasStrict = takengrids::Strict();
    takengrids::SetStrict(true);
  }
  void TearDown() override {
    Application::TearDown();
    takengrids::SetStrict(wasStrict);
  }
  bool wasStrict = false;
};

// The set-up's look-ups and registrations are those of the tables; one the
// table does not declare, made after the set-up was checked, is found at the
// end of the first step and ends the run with 33.
TEST_F(StrictApplication, ALookUpTheTableDoesNotDeclareEndsTheFirstStep) {
  Create();
  ASSERT_EQ(app->unsatzon->moduleSwitch, 1);
  EXPECT_EQ(app->unsatzon->FindGrid("no_such_grid", false), 0);
  EXPECT_EQ(testcodes::CodeOf([&] { app->run(); }), 33);
  EXPECT_NE(Log().find("level=\"0\" description= \"unsatzon_model looks up the grid &quot;no_such_grid&quot;, "
                       "which its table does not declare\""),
            std::string::npos)
      << Log();
}

// The spin-up settings as [SpinUp] would give them (the basin has no
// response-unit grid, so they are set after the set-up).
TEST_F(Application, SpinUpRepetitionsAndPreSpinUp) {
  Create();
  app->spinUp = 1;
  app->repeatCount = 3;
  testing::internal::CaptureStdout();
  EXPECT_EQ(app->run(), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("SpinUp reached end of defined time range for run #1, resetting inputs and starting again now "
                     "(repetition 2 of 3)"),
            std::string::npos);
  EXPECT_NE(out.find("(repetition 3 of 3)"), std::string::npos);
  EXPECT_EQ(out.find("run #3"), std::string::npos);

  app->endFlag = 0;
  app->repeatCount = 0;  // no step at all
  EXPECT_EQ(app->run(), 0);
  EXPECT_EQ(app->endFlag, 1);

  app->endFlag = 0;
  app->doTemperaturePreSpinUp = 1;  // needs "temperature" as the first input
  EXPECT_EQ(testcodes::CodeOf([&] { app->run(); }), 1035);
}

using ApplicationDeathTest = Application;

TEST_F(ApplicationDeathTest, Answer2StopsWith98) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Create();
  input.str("2");
  app->command = 1;
  EXPECT_EXIT(
      {
        // The process that runs this ends inside without its tear-down: it
        // removes its own scratch directory first.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
        app->HandleCommand(app->AgreeOnCommand());
      },
      testing::ExitedWithCode(98), "");
}

}  // namespace test_modapp
