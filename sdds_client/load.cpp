/*
 * Turns lines of text into insert messages and reports how many were acknowledged. RunLoad pulls
 * lines from LineSource, lets ParseLoadLine sort them into records, blank and bad lines, and sends
 * each record as a client insert tied to a zone. Lines refused and messages sent are counted in
 * Counts; acknowledged and given-up messages are read back from the messaging side through
 * AcknowledgedMessages and NotSentMessages. Progress limits how often the running counts appear
 * and remembers its widest line, which the final line must cover on a terminal.
 */
#include "sdds_client/load.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/file.h"
#include "platform/stdin.h"
#include "sdds_client/answer.h"
#include "sdds_client/bulk.h"
#include "sdds_client/image.h"
#include "sdds_client/messaging.h"
#include "sdds_client/state.h"
#include "protocol/catalogue.h"
#include "protocol/codec.h"
#include "wire/fields.h"
#include "wire/message.h"
#include "wire/transport.h"

namespace {
constexpr int kLineRoom = 512;             // a longer line is refused
constexpr size_t kFileRoom = 256u << 20;   // a larger file is read from standard input instead
constexpr int kTerminalEveryMs = 200;
constexpr int kLineEveryMs = 2000;
// The last zones are given up at the latest a scan after their second re-sending.
constexpr int kDrainMs = kZoneGiveUpMs + 5000;

// '\r' counts as a blank, so the line "17 abc\r" of a file with "\r\n" ends still parses as key 17
// and data "abc".
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The input's lines: a whole file read at once, or standard input byte by byte.
struct LineSource {
  std::vector<char> file;
  size_t at = 0;
  bool fromStdin = false;
  // Set at the first end of input, so that a last line without '\n' is still delivered and the
  // call after it returns false without reading again.
  bool ended = false;

  // False at the end of input. A line longer than room is cut; *full tells its length.
  bool Next(char* out, int room, int* full) {
    if (ended) return false;
    int kept = 0, n = 0;
    bool any = false;
    for (;;) {
      int c;
      if (fromStdin) {
        c = StdinReadChar();
        if (c < 0) c = -1;
      } else {
        // Without the cast a byte 0xFF would become -1 where char is signed, and end the input
        // early.
        c = at < file.size() ? (unsigned char)file[at++] : -1;
      }
      if (c < 0) {
        ended = true;
        if (!any) return false;
        break;
      }
      any = true;
      if (c == '\n') break;
      // Bytes beyond room are counted but dropped, and out gets no terminating NUL: the caller
      // goes by *full and must not read past room.
      if (kept < room) out[kept++] = (char)c;
      n++;
    }
    *full = n;
    return true;
  }
};

bool ReadFileWhole(const char* name, std::vector<char>* out, const char** why) {
  // A read that fills the buffer may have been cut, so it is repeated from the start with twice
  // the room. A 3 MB file fills 1 MB and 2 MB, then leaves the 4 MB buffer partly empty and is
  // taken as whole.
  for (size_t cap = 1u << 20;; cap *= 2) {
    out->resize(cap);
    int64_t got = FileReadWhole(name, out->data(), cap);
    if (got < 0) {
      *why = "cannot be read";
      return false;
    }
    if ((size_t)got < cap) {
      out->resize((size_t)got);
      return true;
    }
    if (cap >= kFileRoom) {
      *why = "is larger than 256 MB (give it on standard input: load - < FILE)";
      return false;
    }
  }
}

struct Counts {
  int64_t sent = 0, refused = 0;
  int firstRefusedLine = 0;
  // Only the pointer is kept, so a reason must outlive the line it was found in; string literals
  // do.
  const char* firstWhy = "";
};

class Progress {
 public:
  explicit Progress(bool json) : json_(json), terminal_(!json && StdoutIsTerminal()) {}
  void Maybe(const Counts& c, bool force = false) {
    int32_t now = NowMs();
    // last_ starts at construction, so a load that ends within the first interval may show no
    // progress line at all.
    if (!force && now - last_ < (terminal_ ? kTerminalEveryMs : kLineEveryMs)) return;
    last_ = now;
    int64_t acked = AcknowledgedMessages();
    int64_t failed = c.refused + NotSentMessages();
    if (json_) {
      AnswerPrintf("{\"command\":\"load\",\"progress\":true,\"sent\":%lld,\"acknowledged\":%lld,\"failed\":%lld}\n",
                   (long long)c.sent, (long long)acked, (long long)failed);
      return;
    }
    char line[160];
    int n = snprintf(line, sizeof line, "load: %lld sent, %lld acknowledged, %lld failed", (long long)c.sent,
                     (long long)acked, (long long)failed);
    if (terminal_) {
      // Rewritten in place; blanks cover what a longer line before it left.
      AnswerPrintf("\r%s%*s", line, width_ > n ? width_ - n : 0, "");
      // Only grows: the padding has to cover the longest line written so far, not just the
      // previous one.
      if (n > width_) width_ = n;
    } else {
      AnswerPrintf("%s\n", line);
    }
  }
  // The final line starts at the line's beginning on a terminal.
  const char* Lead() const { return terminal_ && width_ > 0 ? "\r" : ""; }
  int Width() const { return width_; }

 private:
  bool json_, terminal_;
  int32_t last_ = NowMs();
  int width_ = 0;
};
}  // namespace

// Goes by n, not by a NUL. key and data are written only for kLoadRecord, why only for kLoadBad.
// "17 abc" gives 17 and "abc"; "17 a b" is bad.
LoadLine ParseLoadLine(const char* line, int n, int32_t* key, char data[kDataWordSize + 1], const char** why) {
  int i = 0;
  while (i < n && IsBlank(line[i])) i++;
  if (i == n) return kLoadBlank;
  int b = i;
  while (i < n && !IsBlank(line[i])) i++;
  int k;
  if (!ParseInt(line + b, i - b, &k)) {
    *why = "the key is not an int32";
    return kLoadBad;
  }
  if (KeyRefused(k)) {
    *why = kRefusedKeyReason;
    return kLoadBad;
  }
  while (i < n && IsBlank(line[i])) i++;
  b = i;
  while (i < n && !IsBlank(line[i])) i++;
  int len = i - b;
  while (i < n && IsBlank(line[i])) i++;
  if (len == 0) {
    *why = "no data after the key";
    return kLoadBad;
  }
  if (i < n) {
    *why = "more than one word after the key";
    return kLoadBad;
  }
  // Must come before the copy: data has room for kDataWordSize characters and the NUL.
  if (!IsDataWord(line + b, len)) {
    *why = "the data is one word of 1 to " SDDS_DATA_WORD_TEXT " characters, without blanks";
    return kLoadBad;
  }
  *key = k;
  memcpy(data, line + b, (size_t)len);
  data[len] = '\0';
  return kLoadRecord;
}

int RunLoad(const CommandLine& cl) {
  LineSource in;
  if (strcmp(cl.file, "-") == 0) {
    in.fromStdin = true;
  } else {
    const char* why = "";
    if (!ReadFileWhole(cl.file, &in.file, &why)) {
      if (cl.json)
        AnswerPrintf("{\"command\":\"load\",\"outcome\":\"refused\",\"reason\":%s}\n",
                     JsonText((std::string(cl.file) + " " + why).c_str()).c_str());
      else
        AnswerPrintf("load: %s %s\n", cl.file, why);
      // Shares status 2 with refused lines, but here nothing was sent.
      return 2;
    }
  }
  Counts c;
  Progress progress(cl.json);
  StartZoneRun();
  int32_t start = NowMs();
  char line[kLineRoom + 1];
  char data[kDataWordSize + 1];
  char buffer[kMessageSize];
  int full = 0;
  // number counts blank and refused lines too, so the reported first refused line is its place in
  // the input.
  for (int number = 1; in.Next(line, kLineRoom, &full); number++) {
    int32_t key = 0;
    const char* why = "";
    // An overlong line is not parsed, because full would lead ParseLoadLine past the end of the
    // buffer.
    LoadLine kind = full > kLineRoom ? kLoadBad : ParseLoadLine(line, full, &key, data, &why);
    if (full > kLineRoom) why = "the line is longer than 512 characters";
    if (kind == kLoadBlank) continue;
    if (kind == kLoadBad) {
      if (c.refused++ == 0) {
        c.firstRefusedLine = number;
        c.firstWhy = why;
      }
      continue;
    }
    // Computed anew for each record, so an image adjusted during the load steers the records that
    // follow.
    int a = ComputeAddress(kFileName, key);
    int zone = TakeZone();
    memset(buffer, 0, sizeof buffer);
    MsgClientInsert m{.forwards = 0, .seen = -1, .addressed = a, .reserved = 20, .key = key, .zone = zone,
                      .port = (int)ListenPort.load()};
    SetWord(m.data, data), SetWord(m.flag, kFlagWord), SetWord(m.address, LocalIpAddress);
    Format(m, buffer);
    // The zone is filled before the send, since the acknowledgement may arrive as soon as the
    // datagram is out.
    FillZone(buffer, zone, a, key);
    SendRequest(buffer, a);
    c.sent++;
    progress.Maybe(c);
  }
  // The last five, until each is acknowledged or given up.
  for (int32_t until = NowMs() + kDrainMs; !WaitZonesIdle(kTerminalEveryMs) && NowMs() < until;) progress.Maybe(c);
  double seconds = (NowMs() - start) * 0.001;
  int64_t acked = AcknowledgedMessages();
  // What is still unacknowledged after the drain counts as failed: 10 sent, 9 acknowledged and 2
  // lines refused give 3.
  int64_t failed = c.refused + (c.sent - acked);
  double rate = seconds > 0 ? acked / seconds : 0;
  if (cl.json) {
    AnswerPrintf(
        "{\"command\":\"load\",\"sent\":%lld,\"acknowledged\":%lld,\"failed\":%lld,\"refused_lines\":%lld,"
        "\"first_refused_line\":%d,\"seconds\":%.3f,\"rate\":%.1f}\n",
        (long long)c.sent, (long long)acked, (long long)failed, (long long)c.refused, c.firstRefusedLine, seconds,
        rate);
  } else {
    char refused[160] = "";
    if (c.refused > 0)
      snprintf(refused, sizeof refused, " (%lld lines refused, the first line %d: %s)", (long long)c.refused,
               c.firstRefusedLine, c.firstWhy);
    char text[400];
    int n = snprintf(text, sizeof text, "load: %lld sent, %lld acknowledged, %lld failed%s in %.2f s: %.0f records/s",
                     (long long)c.sent, (long long)acked, (long long)failed, refused, seconds, rate);
    int pad = progress.Width() > n ? progress.Width() - n : 0;
    AnswerPrintf("%s%s%*s\n", progress.Lead(), text, pad, "");
  }
  // A missing acknowledgement outranks refused lines: with both, the status is 3.
  if (acked < c.sent) return 3;
  return c.refused > 0 ? 2 : 0;
}
