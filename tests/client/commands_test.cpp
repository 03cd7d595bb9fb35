// The scriptable client (sdds_client COMMAND) against a fake coordinator and real data
// buckets: each command's line and exit status, --json, load from a pipe with its counts, the
// registration reused from one run to the next, the time-outs, and a client started again in
// its directory, whose first requests go to the right bucket in both forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "tests/client/client_session.h"

namespace {
// text equals pattern, where each '#' of the pattern stands for one or more digits or dots (a
// time, a rate).
bool MatchesNumbers(const std::string& text, const std::string& pattern) {
  size_t t = 0;
  for (char c : pattern) {
    if (c != '#') {
      if (t >= text.size() || text[t] != c) return false;
      t++;
      continue;
    }
    size_t start = t;
    while (t < text.size() && ((text[t] >= '0' && text[t] <= '9') || text[t] == '.')) t++;
    if (t == start) return false;
  }
  return t == text.size();
}

// Entity 0, as the clients see it: answers 83 with 84 (entities 5, 6, ...) and 91 with the
// table, whose entry 0 is itself (it passes requests 2 to 5 on to bucket 0's entity) and whose
// further entries are the given entities; keeps the texts of everything else it receives.
class FakeCoordinator {
 public:
  FakeCoordinator(int bucketZero, std::vector<int> others) : zero_(bucketZero), table_(std::move(others)) {
    table_.insert(table_.begin(), 0);
    loop_ = std::thread([this] { Serve(); });
  }
  ~FakeCoordinator() {
    stop_ = true;
    loop_.join();
  }
  std::atomic<bool> answering{true};
  std::atomic<int> registrations{0};
  std::atomic<int> tableRequests{0};
  // The first kept text that starts with prefix ("" when none came within ms).
  std::string Got(const std::string& prefix, int ms = 5000) {
    for (int64_t deadline = TestNowMs() + ms;; std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
      {
        std::lock_guard<std::mutex> l(lock_);
        for (const std::string& t : kept_)
          if (t.rfind(prefix, 0) == 0) return t;
      }
      if (TestNowMs() > deadline) return "";
    }
  }

 private:
  void Serve() {
    int next = 5;
    while (!stop_) {
      std::string text = TextOf(peer_.Receive(100));
      if (text.empty()) continue;
      std::vector<std::string> t = Tokens(text);
      bool reg = t.size() == 4 && t[1] == "83", refresh = t.size() == 4 && t[1] == "91";
      if ((reg || refresh) && !answering) continue;
      if (reg) {
        registrations++;
        peer_.Send("VEK 84 " + std::to_string(next++), std::stoi(t[2]), t[3]);
      } else if (refresh) {
        tableRequests++;
        std::string entries;
        for (int e : table_) entries += std::to_string(e) + " " + HostAddress() + "|";
        peer_.Send("VEK 92 " + std::to_string(table_.size()) + " 0 " + entries, std::stoi(t[2]), t[3]);
      } else if (t.size() > 1 && t[1].size() == 1 && t[1] >= "2" && t[1] <= "5") {
        peer_.Send(text, 6000 + 3 * zero_);
      } else {
        std::lock_guard<std::mutex> l(lock_);
        kept_.push_back(text);
      }
    }
  }
  FakePeer peer_{0};
  int zero_;
  std::vector<int> table_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<std::string> kept_;
  std::thread loop_;
};

// data_bucket --entity entity serving bucket b at level j.
std::unique_ptr<Program> StartBucket(int entity, int b, int j) {
  auto p = std::make_unique<Program>(
      DATA_BUCKET_BIN,
      std::vector<std::string>{"--entity", std::to_string(entity), "--bucket", std::to_string(b), "--level",
                               std::to_string(j)});
  EXPECT_NE(p->WaitFor("\n Data bucket ready"), std::string::npos) << p->Output();
  return p;
}

struct Ran {
  int status;
  std::string out;
};

// One run of the client in dir with args; input, when given, is its standard input to the end.
Ran Command(const std::string& dir, const std::vector<std::string>& args, const std::string* input = nullptr,
            int ms = 30000) {
  Program p(SDDS_CLIENT_BIN, args, dir);
  if (input) {
    p.Type(*input);
    p.CloseStdin();
  }
  int status = p.WaitExit(ms);
  return {status, p.Output()};
}
}  // namespace

class ClientCommands : public ProcessTest {};

TEST_F(ClientCommands, EachCommandSaysWhatHappenedOnOneLineAndExitsWithItsStatus) {
  auto bucket = StartBucket(10, 0, 0);
  FakeCoordinator coord(10, {});
  ScratchDir dir;
  const std::string ip = HostAddress();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"put", "5", "five"}, 0, "key 5 inserted at bucket 0\n"},
      {{"get", "5"}, 0, "5 five\n"},
      {{"update", "5", "cinq"}, 0, "key 5 updated at bucket 0\n"},
      {{"get", "5"}, 0, "5 cinq\n"},
      {{"update", "6", "six"}, 1, "key 6 not found at bucket 0: nothing updated\n"},
      {{"delete", "5"}, 0, "key 5 deleted at bucket 0\n"},
      {{"get", "5"}, 1, "key 5 not found at bucket 0\n"},
      {{"delete", "5"}, 1, "key 5 not found at bucket 0: nothing deleted\n"},
      {{"--json", "put", "-7", "sev\"en\\\xE9"}, 0, "{\"command\":\"put\",\"key\":-7,\"outcome\":\"done\",\"bucket\":0}\n"},
      {{"get", "-7", "--json"},
       0,
       "{\"command\":\"get\",\"key\":-7,\"outcome\":\"found\",\"bucket\":0,\"data\":\"sev\\\"en\\\\\\u00e9\"}\n"},
      {{"table"}, 0, "level 0, split pointer 0, 1 buckets: 0=0@" + ip + "\n"},
      {{"--json", "table"},
       0,
       "{\"command\":\"table\",\"outcome\":\"done\",\"level\":0,\"split\":0,\"buckets\":[{\"bucket\":0,\"entity\":0,"
       "\"ip\":\"" + ip + "\"}]}\n"},
  };
  for (const Case& k : cases) {
    std::string typed;
    for (const std::string& a : k.args) typed += " " + a;
    SCOPED_TRACE(typed);
    Ran r = Command(dir.Path(), k.args);
    EXPECT_EQ(r.status, k.status);
    EXPECT_EQ(r.out, k.out);
  }
  // Registered once, at the first run; every run learned the table.
  EXPECT_EQ(coord.registrations.load(), 1);
  EXPECT_EQ(coord.tableRequests.load(), (int)(sizeof cases / sizeof cases[0]));
  ASSERT_NE(bucket->WaitFor("\n Insert key -7 "), std::string::npos);
  EXPECT_EQ(bucket->Count("\n Delete key 5 "), 1);

  // Command lines it does not run: nothing is sent, status 2, the reason and the usage.
  const char* const refused[][4] = {
      {"put", "-1", "x", nullptr},        {"get", "abc", nullptr, nullptr}, {"put", "1", nullptr, nullptr},
      {"put", "1", "two words", nullptr}, {"frob", nullptr, nullptr, nullptr},
      {"--coordinator", "1.2.3", "table", nullptr}, {"get", "1", "--verbose", nullptr},
  };
  for (const auto& args : refused) {
    std::vector<std::string> a;
    std::string typed;
    for (const char* w : args)
      if (w) {
        a.push_back(w);
        typed += std::string(" ") + w;
      }
    SCOPED_TRACE(typed);
    Ran r = Command(dir.Path(), a);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out.rfind("sdds_client: ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("; usage: sdds_client [--coordinator ADDRESS] [--json] (put KEY DATA"), std::string::npos)
        << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  }
  EXPECT_EQ(Command(dir.Path(), {"--json", "get", "-1"}).out,
            "{\"outcome\":\"refused\",\"reason\":\"key -1 is refused: it marks an empty rank\",\"usage\":"
            "\"usage: sdds_client [--coordinator ADDRESS] [--json] (put KEY DATA | get KEY | update KEY DATA | "
            "delete KEY | load FILE|- | table)\"}\n");
  EXPECT_EQ(coord.tableRequests.load(), (int)(sizeof cases / sizeof cases[0]));
}

TEST_F(ClientCommands, LoadFromAPipeInsertsEveryGoodLineAndEndsWithItsCounts) {
  auto bucket = StartBucket(10, 0, 0);
  FakeCoordinator coord(10, {});
  ScratchDir dir;
  std::string input = "1 one\n  2\ttwo  \n\n3 three and more\n-1 minus\n4 four\r\nx five\n5 five";
  Ran r = Command(dir.Path(), {"load", "-"}, &input);
  EXPECT_EQ(r.status, 2) << "a line was refused";
  EXPECT_TRUE(MatchesNumbers(r.out, "load: 4 sent, 4 acknowledged, 3 failed (3 lines refused, the first line 4: "
                                    "more than one word after the key) in # s: # records/s\n"))
      << r.out;
  for (const char* key : {"1 one", "2 two", "4 four", "5 five"}) {
    EXPECT_EQ(Command(dir.Path(), {"get", std::string(key, 1)}).out, std::string(key) + "\n");
  }

  // A file of 300 records under the credit of five, with --json: one object per line.
  std::string file;
  for (int k = 100; k < 400; k++) file += std::to_string(k) + " r" + std::to_string(k) + "\n";
  dir.Write("records.txt", file);
  r = Command(dir.Path(), {"--json", "load", "records.txt"});
  EXPECT_EQ(r.status, 0);
  // Progress lines first, if any, then the counts.
  std::string last = r.out;
  const std::string progress = "{\"command\":\"load\",\"progress\":true";
  while (last.compare(0, progress.size(), progress) == 0 && last.find('\n') != std::string::npos)
    last = last.substr(last.find('\n') + 1);
  EXPECT_TRUE(MatchesNumbers(last, "{\"command\":\"load\",\"sent\":300,\"acknowledged\":300,\"failed\":0,"
                                   "\"refused_lines\":0,\"first_refused_line\":0,\"seconds\":#,\"rate\":#}\n"))
      << r.out;
  ASSERT_NE(bucket->WaitFor("\n Insert key 399 "), std::string::npos);
  EXPECT_EQ(bucket->Count("\n Insert key "), 304);
  EXPECT_EQ(Command(dir.Path(), {"load", "missing.txt"}).status, 2);
}

TEST_F(ClientCommands, WithoutAnswerAfterItsTimeOutsAClientSaysSoAndAlertsTheCoordinator) {
  FakeCoordinator coord(12, {});
  FakePeer silent(12);
  ScratchDir dir;
  int64_t start = TestNowMs();
  Ran r = Command(dir.Path(), {"get", "3"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "no answer from bucket 0 after 2 s: the coordinator was alerted\n");
  EXPECT_GE(TestNowMs() - start, 2000 + 4000) << "the look-up waits for a recovered record after its alert";
  EXPECT_EQ(Tokens(coord.Got("VEK 6 ")), (std::vector<std::string>{"VEK", "6", "0", "0", "3", "6015", HostAddress()}));

  // An insert is sent three times (at once, at 5 s and at 10 s) before it is given up.
  r = Command(dir.Path(), {"--json", "put", "4", "four"});
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(MatchesNumbers(r.out, "{\"command\":\"put\",\"key\":4,\"outcome\":\"no answer\",\"bucket\":0,"
                                    "\"waited_ms\":#,\"alerted\":true}\n"))
      << r.out;
  size_t waited = r.out.find("\"waited_ms\":");
  ASSERT_NE(waited, std::string::npos);
  int ms = atoi(r.out.c_str() + waited + 12);
  EXPECT_TRUE(ms >= 10000 && ms < 20000) << ms;
  int inserts = 0;
  for (std::string d; !(d = silent.Receive(200)).empty();) inserts += TextOf(d).rfind("VEK 2 ", 0) == 0;
  EXPECT_EQ(inserts, 3);
  EXPECT_FALSE(coord.Got("VEK 6 0 0 4 ").empty());

  // A coordinator that does not answer the registration.
  coord.answering = false;
  ScratchDir fresh;
  r = Command(fresh.Path(), {"table"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "no answer from the coordinator at " + HostAddress() + " after 2 s: not registered\n");
}

// A client started again in its directory has its image (level 1: buckets 0 and 1) but no
// addresses: it learns the table first, so that its first insert and look-up go straight to
// bucket 1, in the menu as in a command.
TEST_F(ClientCommands, AClientStartedAgainSendsItsFirstRequestsToTheRightBucket) {
  auto zero = StartBucket(10, 0, 1);
  auto one = StartBucket(11, 1, 1);
  FakeCoordinator coord(10, {11});
  for (bool menu : {true, false}) {
    SCOPED_TRACE(menu ? "menu" : "command");
    ScratchDir dir;
    dir.Write("param.txt", ImageBytes("fournis", 1, 0));
    size_t from = one->Output().size();
    if (menu) {
      Session c(dir.Path());
      ASSERT_TRUE(c.Menu({"1", "1", "7", "seven"}));
      EXPECT_TRUE(c.Next("\n key 7 inserted at bucket 1")) << c.Rest();
      ASSERT_TRUE(c.Menu({"1", "2", "7"}));
      EXPECT_TRUE(c.Next("\nKey: 7\nData: seven\nFrom Data Bucket: 1")) << c.Rest();
      EXPECT_EQ(c.prog.Output().find("Error sending"), std::string::npos);
    } else {
      EXPECT_EQ(Command(dir.Path(), {"put", "9", "nine"}).out, "key 9 inserted at bucket 1\n");
      EXPECT_EQ(Command(dir.Path(), {"get", "9"}).out, "9 nine\n");
    }
    const char* key = menu ? "7" : "9";
    EXPECT_NE(one->WaitFor(std::string("\n Insert key ") + key + " at rank", 5000, from), std::string::npos)
        << one->Output();
    zero->Drain(100);
    EXPECT_EQ(zero->Count(std::string("\n Forward key ") + key), 0) << zero->Output();
  }
}
