// Times whole CGI requests: starts each program as a web server would, in alternating rounds.
//
// Usage:
//   request_driver [--rounds N] [--warmup N] [--env FILE] [--stdin FILE] [--cwd DIR]
//                  --run NAME PROGRAM ARGV0 EXPECT [--run ...]
//
// Every round starts each program once (the order reverses on odd rounds, so a drift in
// machine speed falls on all programs alike). A run is timed from just before the spawn
// until its standard output has been read to the end and the process has been reaped,
// which is what a web server waits for. The environment file holds one NAME=VALUE per
// line and is the program's whole environment; the standard input file is opened afresh
// for every run. Every run must exit with status 0 and its output must contain EXPECT
// (an empty EXPECT accepts any non-empty output); the first mismatch stops the driver.
//
// The report gives, per program, the median, 90th percentile and minimum in microseconds
// and the ratio of its median to the first program's; lines beginning with "result" carry
// the same figures for scripts: result NAME RUNS MEDIAN_US P90_US MIN_US RATIO.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

struct Program {
  std::string name;
  std::string path;
  std::string argv0;
  std::string expect;
  std::vector<double> micros;
};

struct Options {
  int rounds = 200;
  int warmup = 10;
  std::string env_file;
  std::string stdin_file = "/dev/null";
  std::string cwd;
  std::vector<Program> programs;
};

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "request_driver: %s\n", message.c_str());
  std::exit(2);
}

int PositiveOrFail(const char* text, const char* what) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 0 || v > 10'000'000) Fail(std::string("bad ") + what);
  return static_cast<int>(v);
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    auto need = [&](int n) {
      if (i + n >= argc) Fail(std::string(a) + " needs " + std::to_string(n) + " argument(s)");
    };
    if (a == "--rounds") {
      need(1);
      o.rounds = PositiveOrFail(argv[++i], "--rounds");
    } else if (a == "--warmup") {
      need(1);
      o.warmup = PositiveOrFail(argv[++i], "--warmup");
    } else if (a == "--env") {
      need(1);
      o.env_file = argv[++i];
    } else if (a == "--stdin") {
      need(1);
      o.stdin_file = argv[++i];
    } else if (a == "--cwd") {
      need(1);
      o.cwd = argv[++i];
    } else if (a == "--run") {
      need(4);
      o.programs.push_back({argv[i + 1], argv[i + 2], argv[i + 3], argv[i + 4], {}});
      i += 4;
    } else {
      Fail("unknown argument " + std::string(a));
    }
  }
  if (o.programs.empty()) Fail("nothing to run (use --run NAME PROGRAM ARGV0 EXPECT)");
  if (o.rounds == 0) Fail("--rounds must be at least 1");
  return o;
}

// The environment file's lines, kept alive for the array of pointers built over them.
std::vector<std::string> ReadEnvironment(const std::string& file) {
  std::vector<std::string> lines;
  if (file.empty()) return lines;
  std::ifstream in(file, std::ios::binary);
  if (!in) Fail("cannot read " + file);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    if (line.find('=') == std::string::npos) Fail("environment line without '=': " + line);
    lines.push_back(line);
  }
  return lines;
}

double NowMicros() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// Runs one request; returns its wall time in microseconds and leaves its output in `out`.
double RunOnce(const Program& p, const std::string& stdin_file, char* const* envp,
               std::string& out) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) Fail("pipe: " + std::string(std::strerror(errno)));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, stdin_file.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  char* argv[] = {const_cast<char*>(p.argv0.c_str()), nullptr};

  double start = NowMicros();
  pid_t pid;
  int rc = posix_spawn(&pid, p.path.c_str(), &actions, nullptr, argv, envp);
  close(pipe_fds[1]);
  if (rc != 0) Fail("cannot start " + p.path + ": " + std::strerror(rc));
  out.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = read(pipe_fds[0], buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      Fail("read: " + std::string(std::strerror(errno)));
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) Fail("waitpid: " + std::string(std::strerror(errno)));
  }
  double elapsed = NowMicros() - start;

  close(pipe_fds[0]);
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string how = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                        : "signal " + std::to_string(WTERMSIG(status));
    Fail(p.name + " ended with " + how + "; output:\n" + out);
  }
  bool matches = p.expect.empty() ? !out.empty() : out.find(p.expect) != std::string::npos;
  if (!matches) Fail(p.name + " output lacks \"" + p.expect + "\"; output:\n" + out);
  return elapsed;
}

double Percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  // Nearest rank: the smallest value with at least q of the runs at or below it.
  size_t rank = static_cast<size_t>(q * static_cast<double>(v.size()) + 0.999999);
  return v[std::clamp<size_t>(rank, 1, v.size()) - 1];
}

}  // namespace

int main(int argc, char** argv) {
  Options o = ParseOptions(argc, argv);
  std::vector<std::string> env_lines = ReadEnvironment(o.env_file);
  std::vector<char*> envp;
  for (std::string& line : env_lines) envp.push_back(line.data());
  envp.push_back(nullptr);
  if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) Fail("cannot enter " + o.cwd);

  std::string out;
  const size_t n = o.programs.size();
  for (int round = 0; round < o.warmup + o.rounds; ++round) {
    for (size_t k = 0; k < n; ++k) {
      Program& p = o.programs[round % 2 == 0 ? k : n - 1 - k];
      double micros = RunOnce(p, o.stdin_file, envp.data(), out);
      if (round >= o.warmup) p.micros.push_back(micros);
    }
  }

  const double base = Percentile(o.programs[0].micros, 0.5);
  std::printf("%-12s %6s %10s %10s %10s %7s\n", "program", "runs", "median_us", "p90_us", "min_us",
              "ratio");
  for (const Program& p : o.programs) {
    double median = Percentile(p.micros, 0.5);
    std::printf("%-12s %6zu %10.1f %10.1f %10.1f %7.2f\n", p.name.c_str(), p.micros.size(), median,
                Percentile(p.micros, 0.9), Percentile(p.micros, 0.0), median / base);
  }
  for (const Program& p : o.programs) {
    double median = Percentile(p.micros, 0.5);
    std::printf("result %s %zu %.1f %.1f %.1f %.3f\n", p.name.c_str(), p.micros.size(), median,
                Percentile(p.micros, 0.9), Percentile(p.micros, 0.0), median / base);
  }
  return 0;
}
