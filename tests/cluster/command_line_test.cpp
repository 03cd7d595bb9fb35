// Every program's command line: --help is the usage on standard output with status 0; an unknown
// option or a bad value is one line on standard error, naming it and what it takes, status 2,
// and nothing on standard output. The launcher's console relay: stamps and rotation.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/harness/harness.h"

namespace {
struct Ran {
  int status = -1;
  std::string out, err;
};

std::string ReadAll(int fd) {
  std::string s;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, (size_t)n);
  return s;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a program that ends by itself, its standard input empty, in dir.
Ran RunToEnd(const std::string& path, const std::vector<std::string>& args, const std::string& dir) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0), dup2(out[1], 1), dup2(err[1], 2);
    close(out[0]), close(err[0]);
    if (chdir(dir.c_str()) != 0) _exit(126);
    std::vector<const char*> argv = {path.c_str()};
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    execv(path.c_str(), const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  close(out[1]), close(err[1]);
  Ran r;
  r.err = ReadAll(err[0]);  // the refusals are short: reading one pipe after the other cannot block
  r.out = ReadAll(out[0]);
  close(out[0]), close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}
}  // namespace

class CommandLines : public ProcessTest {};

TEST_F(CommandLines, HelpIsTheUsageAndAWrongOptionIsNamedOnStandardError) {
  const std::string dir = MakeTempDir("cmdline");
  const struct {
    const char* program;
    std::vector<std::string> args;
    int status;
    std::string out;  // help: the start of the usage
    std::string err;  // refusals: the whole line
  } cases[] = {
      {PARITY_BUCKET_BIN, {"--help"}, 0, "usage: parity_bucket [--quiet]\n", ""},
      {PARITY_BUCKET_BIN, {"--frob"}, 2, "", "parity_bucket: unknown option --frob (parity_bucket --help lists the options)\n"},
      {PARITY_BUCKET_BIN, {"--quiet=1"}, 2, "", "parity_bucket: --quiet takes no value (parity_bucket --help lists the options)\n"},
      {DATA_BUCKET_BIN, {"--help"}, 0, "usage: data_bucket --entity E", ""},
      {DATA_BUCKET_BIN, {"--entity", "10", "--capacity"}, 2, "",
       "data_bucket: --capacity wants a value (N) (data_bucket --help lists the options)\n"},
      {COORDINATOR_BIN, {"-h"}, 0, "usage: coordinator [options]\n", ""},
      {COORDINATOR_BIN, {"--buckets=101"}, 2, "",
       "coordinator: --buckets wants a number from 1 to 100: 101 (coordinator --help lists the options)\n"},
      {COORDINATOR_BIN, {"--thresholds", "5,3"}, 2, "",
       "coordinator: --thresholds wants increasing bucket counts 2 to 100, at most 4: 5,3 (coordinator --help lists "
       "the options)\n"},
      {SDDS_CLIENT_BIN, {"--help"}, 0, "usage: sdds_client [--coordinator ADDRESS] [--json]", ""},
      {SDDS_CLIENT_BIN, {"--verbose", "table"}, 2, "",
       "sdds_client: unknown option --verbose; usage: sdds_client [--coordinator ADDRESS] [--json] (put KEY DATA | "
       "get KEY | update KEY DATA | delete KEY | load FILE|- | table)\n"},
      {SDDS_CLUSTER_BIN, {"--help"}, 0, "usage: sdds_cluster up [options]\n", ""},
      {SDDS_CLUSTER_BIN, {"up", "--help"}, 0, "usage: sdds_cluster up [options]\n\noptions:\n  --buckets N", ""},
      {SDDS_CLUSTER_BIN, {"up", "--buckets", "40"}, 2, "",
       "sdds_cluster up: --buckets wants a number from 1 to 39: 40 (sdds_cluster up --help lists the options)\n"},
      {SDDS_CLUSTER_BIN, {"status", "--records", "5"}, 2, "",
       "sdds_cluster status: unknown option --records (sdds_cluster status --help lists the options)\n"},
      {SDDS_CLUSTER_BIN, {"demo", "--under-load", "1", "--restart", "1"}, 2, "",
       "sdds_cluster demo: --under-load, --restart, --grow and --restart-coordinator exclude each other: give one of them (sdds_cluster demo "
       "--help lists the options)\n"},
  };
  for (const auto& c : cases) {
    std::string typed = c.program;
    for (const std::string& a : c.args) typed += " " + a;
    SCOPED_TRACE(typed);
    Ran r = RunToEnd(c.program, c.args, dir);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
      EXPECT_NE(r.out.find("--help"), std::string::npos) << r.out;
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.err);
    }
  }
  // Neither help nor a refusal leaves a file behind (the servers make theirs only once they run).
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  std::filesystem::remove_all(dir);
}

TEST_F(CommandLines, TheRelayStampsEachLineAndRotatesPastItsBound) {
  const std::string dir = MakeTempDir("relay");
  // Lines begin with their line end, as the programs print them; an empty line takes no stamp.
  std::string typed = "\n first\n\n second";
  for (int i = 0; i < 25; i++) typed += "\n line " + std::to_string(i) + " of twenty-odd bytes";
  typed += "\n";
  {
    Program relay(SDDS_CLUSTER_BIN, {"relay", "console.log", "1"}, dir);
    relay.Type(typed);
    relay.CloseStdin();
    ASSERT_EQ(relay.WaitExit(), 0);
  }
  std::string older = ReadWhole(dir + "/console.log.1"), current = ReadWhole(dir + "/console.log");
  ASSERT_FALSE(older.empty());
  ASSERT_FALSE(current.empty());
  EXPECT_GE(older.size(), 1024u);
  EXPECT_LT(older.size(), 1024u + 100u);  // rotated at the first line past the bound
  // Every line but the empty ones: "YYYY-MM-DD HH:MM:SS.mmm " and the bytes as printed.
  std::string both = older + current, unstamped;
  size_t at = 0;
  int stamped = 0;
  while (at < both.size()) {
    size_t end = both.find('\n', at);
    std::string line = both.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? both.size() : end + 1;
    if (!line.empty()) {
      ASSERT_GE(line.size(), 24u) << line;
      for (int i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18, 20, 21, 22}) ASSERT_TRUE(isdigit(line[i])) << line;
      EXPECT_EQ(line.substr(4, 1) + line.substr(7, 1) + line.substr(10, 1) + line.substr(13, 1) + line.substr(16, 1) +
                    line.substr(19, 1) + line.substr(23, 1),
                "-- ::. ");
      line = line.substr(24);
      stamped++;
    }
    unstamped += line + (end == std::string::npos ? "" : "\n");
  }
  EXPECT_EQ(stamped, 27);
  EXPECT_EQ(unstamped, typed);
  std::filesystem::remove_all(dir);
}
