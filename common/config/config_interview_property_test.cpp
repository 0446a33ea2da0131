// What the interview takes is what the reader applies: every configuration that the interview's
// checks or an answers file accept reads back without an error and plans a box that is not
// closed (cards up, servers on). Random operators answer the real interview at a console, and
// random answers files go through the file's checks, with values drawn near every edge of the
// format's grammar.
#include <gtest/gtest.h>

#include <ctime>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "answers_file.h"
#include "config_format.h"
#include "config_writer.h"
#include "console.h"
#include "interview.h"
#include "plan.h"
#include "questions.h"

namespace {

constexpr int Interviews = 1500;
constexpr int AnswersFiles = 4000;

class TValues {
 public:
  explicit TValues(uint32_t seed) : Random_(seed) {}

  size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(Random_); }
  bool OneIn(size_t n) { return Below(n) == 0; }

  template <typename T>
  const T& Pick(const std::vector<T>& values) {
    return values[Below(values.size())];
  }

  // Four parts near the edges: the special first octets, networks' own and broadcast hosts,
  // leading zeros, parts over 255, and now and then not a quad at all.
  std::string Quad() {
    static const std::vector<std::string> firsts = {"0",   "10",  "127", "192", "192", "192",
                                                    "172", "224", "239", "255", "010", "0x0a"};
    static const std::vector<std::string> middles = {"168", "168", "1", "0", "255", "16", "01"};
    static const std::vector<std::string> lasts = {"0",   "1",   "2",   "3",   "4",   "126", "127",
                                                   "128", "253", "254", "255", "256", "01"};
    if (OneIn(40)) return Pick(std::vector<std::string>{"10.1", "3232235777", "1.2.3.4.5", "x"});
    return Pick(firsts) + "." + Pick(middles) + "." + Pick(middles) + "." + Pick(lasts);
  }

  std::string Mask() {
    static const std::vector<std::string> masks = {"",
                                                   "",
                                                   "",
                                                   "/24",
                                                   "/24",
                                                   "/16",
                                                   "/8",
                                                   "/30",
                                                   "/31",
                                                   "/32",
                                                   "/0",
                                                   "/33",
                                                   "/08",
                                                   "/",
                                                   "/+8",
                                                   "/255.255.255.0",
                                                   "/255.255.255.252",
                                                   "/255.0.255.0",
                                                   "/255.255.255.000",
                                                   "/0.0.0.0"};
    return Pick(masks);
  }

  std::string Address() { return Quad() + Mask(); }

  std::string CardAnswer(bool first) {
    switch (Below(first ? 8 : 6)) {
      case 0:
        return "";
      case 1:
        return OneIn(2) ? "DHCP" : "dhcp";
      case 2:
        return "pppoe";
      case 3:
        return " dhcp";
      case 6:
        return "192.168.1.1/24";
      case 7:
        return "203.0.113.2/" + Pick(std::vector<std::string>{"24", "30", "31"});
      default:
        return Address();
    }
  }

  std::string Gateway() {
    if (OneIn(4)) return "";
    if (OneIn(3)) return Address();
    return Pick(std::vector<std::string>{"192.168.1.", "203.0.113.", "10.0.0.", "172.16.0."}) +
           Pick(std::vector<std::string>{"0", "1", "2", "3", "254", "255"}) +
           (OneIn(8) ? "/24" : "");
  }

  std::string Label() {
    static const std::vector<std::string> labels = {"fw", "a",  "fw1", "x-y", "-fw", "fw-",
                                                    "",   "10", "f_w", "F W", "ntp", "EXAMPLE"};
    if (OneIn(30)) return std::string(63 + Below(2), 'a');
    return Pick(labels);
  }

  std::string Name() {
    std::string name = Label();
    for (size_t more = Below(3); more > 0; --more) name += "." + Label();
    if (OneIn(6)) name += ".";
    if (OneIn(40)) name = std::string(180 + Below(20), 'b') + ".net";
    return name;
  }

  std::string TimeZone() {
    static const std::vector<std::string> zones = {"UTC",    "gmt+5", "Gmt-12", "cst",  "pSt",
                                                   "GMT+13", "CET",   "GMT+05", " GMT", "EDT"};
    return Pick(zones);
  }

  std::string TimeServer() {
    switch (Below(4)) {
      case 0:
        return "";
      case 1:
        return Quad();
      default:
        return Name();
    }
  }

 private:
  std::mt19937 Random_;
};

// An operator at the console who answers each question with a value drawn for it, and after a few
// refusals with one that any reader takes.
class TRandomOperator : public Console {
 public:
  explicit TRandomOperator(TValues& values) : Values_(values) {}

  void Write(std::string_view text) override {
    Screen += text;
    const size_t end = Screen.rfind('\n');
    Line_ = end == std::string::npos ? Screen : Screen.substr(end + 1);
  }

  std::string ReadLine() override {
    if (++Answers_ > 400) throw TConsoleClosed("the operator gave up");
    std::string answer = Answer();
    Screen += answer + "\n";
    Line_.clear();
    return answer;
  }

  void SetEcho(bool) override {}

  std::string Screen;

 private:
  bool Asked(std::string_view prompt) const { return Line_.rfind(prompt, 0) == 0; }

  // The same question again is the previous one refused.
  std::string Answer() {
    Tries_ = Line_ == LastPrompt_ ? Tries_ + 1 : 0;
    LastPrompt_ = Line_;
    const bool giveIn = Tries_ >= 4;
    if (Asked("Enter the hostname")) return giveIn ? "fw1" : Values_.Name();
    if (Asked("Enter the domain name")) return giveIn ? "example.net" : Values_.Name();
    if (Asked("Enter a DNS server")) return giveIn ? "192.168.1.53" : Values_.Address();
    if (Asked("Enter an administration password")) return Password_ = "Adm1n pass";
    if (Asked("Confirm the password")) return Password_;
    if (Asked("Enter Address")) {
      // The cards and then the administration address share the prompt.
      const bool cards = Screen.find("A remote address or network") == std::string::npos;
      if (giveIn) return cards ? "" : "192.168.1.0/24";
      ++Cards_;
      return Values_.OneIn(2) ? Values_.CardAnswer(Cards_ == 1) : Values_.Address();
    }
    if (Asked("Enter the default gateway")) return giveIn ? "" : Values_.Gateway();
    if (Asked("Enter PPPoE Username")) return Values_.OneIn(4) ? "a b" : "dsl@isp";
    if (Asked("Enter PPPoE password")) {
      return Password_ = giveIn || Values_.OneIn(2) ? "pw" : "p\x01w";
    }
    if (Asked("Enter update password")) return Password_ = "pw";
    if (Asked("Enter Timezone")) return giveIn ? "UTC" : Values_.TimeZone();
    if (Asked("Time server")) return giveIn ? "" : Values_.TimeServer();
    if (Asked("Enter username")) return Values_.OneIn(2) ? "" : "acme";
    return "";  // the date: the clock as it is
  }

  TValues& Values_;
  std::string Line_, LastPrompt_, Password_;
  int Tries_ = 0, Answers_ = 0, Cards_ = 0;
};

// The configuration as the interview shows it with -D, which is what it writes (the PPPoE
// password masked).
std::string ShownConfiguration(const std::string& screen) {
  const size_t start = screen.rfind("# Brackwall Firewall Configuration File\n");
  if (start == std::string::npos) return {};
  const size_t end = screen.find("\n\n", start);
  return screen.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
}

// What the reader does with it: no error, and a plan that brings the box up.
void ExpectApplied(const std::string& config, const std::string& session) {
  const TConfigParse parsed = ParseConfig(config);
  for (const TConfigError& error : parsed.Errors) {
    ADD_FAILURE() << FormatConfigError(error) << "\n" << config << "\n" << session;
  }
  const TPlan plan = PlanConfiguration(parsed);
  EXPECT_FALSE(plan.Closed) << config;
  EXPECT_TRUE(plan.Errors.empty()) << config;
}

const std::vector<DetectedNics> CardSets = {
    {"e100"}, {"e100", "8139too"}, {"e100", "8139too", "tulip"}};

TEST(InterviewAndReader, WhatTheInterviewAcceptsTheReaderApplies) {
  TValues values(20240601);
  int completed = 0;
  for (int run = 0; run < Interviews; ++run) {
    TRandomOperator console(values);
    TCardDetection cards{true, values.Pick(CardSets)};
    TInterviewEnv env;
    env.LocalNow = [] {
      std::tm now{};
      now.tm_mday = 1;
      now.tm_year = 124;
      return now;
    };
    TInterviewOptions options;
    options.DisplayOnly = true;
    options.WriteAccountWhenShown = false;
    options.WriteRecord = false;
    options.LeaveClocksAlone = true;
    options.Cards = &cards;
    try {
      RunInterview(console, options, env);
    } catch (const TConsoleClosed&) {
      continue;
    }
    const std::string config = ShownConfiguration(console.Screen);
    ASSERT_FALSE(config.empty()) << console.Screen;
    ExpectApplied(config, console.Screen);
    ++completed;
  }
  // The operators give in after a few refusals, so nearly every interview completes.
  EXPECT_GT(completed, Interviews * 9 / 10);
}

// Each value drawn near the edges now and then, and otherwise one that stands, so that whole
// files are accepted often enough.
std::string AnswersFile(TValues& values, const DetectedNics& nics) {
  const auto drawn = [&](std::string good, std::string edge) {
    return values.OneIn(3) ? edge : good;
  };
  std::string text = "hostname " + drawn("fw1", values.Name()) + "\ndomain " +
                     drawn("example.net", values.Name()) + "\ndns-server " +
                     drawn("192.168.1.53", values.Address()) + "\nadmin-password Adm1n pass\n";
  std::string eth0;
  for (size_t n = 0; n < nics.size(); ++n) {
    std::string answer = drawn(n == 0 ? "192.168.1.1/24" : "", values.CardAnswer(n == 0));
    if (n == 0) eth0 = LowerAsciiLetters(answer);
    text += "eth" + std::to_string(n) + " " + (answer.empty() ? "none" : answer) + "\n";
  }
  if (ModeOfAnswer(eth0) == amStatic && !values.OneIn(3)) {
    text += "gateway " + values.Gateway() + "\n";
  }
  if (ModeOfAnswer(eth0) == amPppoe) {
    text += "pppoe-user " + drawn("dsl@isp", "dsl\x1b") + "\npppoe-password " +
            drawn("pw", "p\tw") + "\n";
  }
  text += "admin-address " + drawn("192.168.1.0/24", values.Address()) + "\ntimezone " +
          drawn("UTC", values.TimeZone()) + "\n";
  const std::string server = drawn("", values.TimeServer());
  if (!server.empty()) text += "time-server " + server + "\n";
  return text;
}

TEST(InterviewAndReader, WhatAnAnswersFileAcceptsTheReaderApplies) {
  TValues values(7);
  int accepted = 0;
  for (int run = 0; run < AnswersFiles; ++run) {
    const DetectedNics& nics = values.Pick(CardSets);
    const std::string text = AnswersFile(values, nics);
    const TAnswersCheck check = CheckAnswersText(text, nics);
    if (!check.Errors.empty()) continue;
    ++accepted;
    // The answers as the interview keeps them after a file answered everything.
    SetupAnswers answers = check.Given.Values;
    answers.Mode = ModeOfAnswer(answers.Cards[0]);
    if (answers.TimeServer.empty()) answers.TimeServer = "time.example.net";
    const std::vector<std::string> lines =
        BuildConfigLines(answers, "$1$abcdefgh$abcdefghijklmnopqrstuv", nics);
    std::string config;
    for (const std::string& line : lines) config += line + "\n";
    ExpectApplied(config, text);
  }
  // Drawn near the edges, many files are refused; enough are taken to say something.
  EXPECT_GT(accepted, AnswersFiles / 20);
}

}  // namespace
