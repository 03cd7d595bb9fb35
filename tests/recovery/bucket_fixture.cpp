/*
 * Plays the members of a group around the parity bucket under test and works out what recovery
 * must produce. GroupData holds the true records, from which the sources take their answers and
 * the tests their expected values. SliceSource and RankSource each answer on their own thread
 * until destroyed; they keep a reference to the GroupData, so it must outlive them and stay
 * unchanged while they run. StartGroup loads the same records into the server, so the data is
 * filled in before it is called.
 */
#include "tests/recovery/bucket_fixture.h"

#include <algorithm>

#include "parity_bucket/coding/gf.h"
#include "parity_bucket/coding/matrix.h"

std::string GroupData::Field(int position, int rank) const {
  auto it = words[position].find(rank);
  // The leading :: picks the free function; a plain Field would find this member. A rank without a
  // record is passed on as an empty word.
  return ::Field(it == words[position].end() ? "" : it->second);
}

std::string GroupData::ParityField(int level, int rank) const {
  ParityModel m;
  m.level = level;
  // All four positions are added, those without a record as zeros, so a rank nobody holds still
  // yields a field.
  for (int i = 0; i < 4; ++i) m.Add(rank, i, Field(i, rank));
  return m.Bytes(rank);
}

// Ranks without a record keep an entry: with only rank 1 of position 2 holding "ab", maxRank 2
// gives "-1  |2001 ab |-1  |".
std::string GroupData::RebuiltText(int position, int maxRank) const {
  std::string t;
  for (int r = 0; r <= maxRank; ++r) {
    auto it = words[position].find(r);
    if (it == words[position].end()) {
      t += "-1  |";
    } else {
      t += std::to_string(Key(position, r)) + " " + it->second + " |";
    }
  }
  return t;
}

SliceSource::SliceSource(const GroupData& data, int entity, bool parity, int column, int count,
                         const std::string& serverIp, int serverEntity)
    : data_(data), peer_(entity), parity_(parity), column_(column), count_(count), ip_(serverIp),
      serverEntity_(serverEntity) {
  // Started in the body, when the members that Run reads are already initialised.
  thread_ = std::thread([this] { Run(); });
}

SliceSource::~SliceSource() {
  // Run looks at stop_ between receives, so the join may wait for the current receive to time out.
  stop_ = true;
  thread_.join();
}

std::vector<std::pair<int, int>> SliceSource::Requests() {
  std::lock_guard<std::mutex> l(m_);
  return requests_;
}

void SliceSource::Run() {
  while (!stop_) {
    std::string text = TextOf(peer_.Receive(100));
    {
      std::lock_guard<std::mutex> l(m_);
      if (!text.empty()) texts_.push_back(text);
      // These replies go out before the check for message 73, so a prefix can match a message of
      // another kind.
      for (const auto& [prefix, replies] : replies_) {
        if (text.rfind(prefix, 0) != 0) continue;
        for (const std::string& r : replies) peer_.Send(r, Base(serverEntity_), ip_);
      }
    }
    std::vector<std::string> t = Tokens(text);
    if (t.size() < 6 || t[1] != "73") continue;
    int first = std::stoi(t[2]), last = std::stoi(t[3]);
    // The slot's place depends on the kind of source; the check for six tokens covers both.
    int slot = std::stoi(parity_ ? t[4] : t[5]);
    bool oversize;
    {
      std::lock_guard<std::mutex> l(m_);
      // Recorded before the silence rules, so Requests also shows the asks left unanswered.
      requests_.push_back({first, last});
      if (ignore_.count(first)) continue;
      if (ignoreFirst_[first] > 0) {
        ignoreFirst_[first]--;
        continue;
      }
      oversize = oversize_.count(first) > 0;
    }
    // A data bucket sends the ranks it holds (zeros where it has no record) up to its count; a
    // parity bucket every rank asked that its store holds.
    std::string fields;
    // With count 10, a request for 8 to 15 gets ranks 8 and 9, 200 bytes. A request starting at or
    // past count is still answered, with length 0.
    for (int r = first; r <= last && r < count_; ++r) {
      fields += parity_ ? data_.ParityField(column_, r) : data_.Field(column_, r);
    }
    std::string header = "103 " + std::to_string(peer_.Entity()) + " ";
    // The fields follow the count with no blank between, so the length is what tells where they
    // begin.
    std::string tail = " " + std::string(parity_ ? "1" : "0") + " " + std::to_string(slot) + " " + std::to_string(count_);
    if (oversize) {
      // The stated length includes the extra field: the message agrees with itself and is wrong
      // only in its size.
      std::string more = fields + std::string(100, '\0');
      TcpSendChunks(ip_, Base(serverEntity_) + 2, {header + std::to_string(more.size()) + tail + more});
    }
    TcpSendChunks(ip_, Base(serverEntity_) + 2, {header + std::to_string(fields.size()) + tail + fields});
  }
}

RankSource::RankSource(const GroupData& data, int entity, bool parity, int column, int serverEntity)
    : data_(data), peer_(entity), parity_(parity), column_(column), serverEntity_(serverEntity) {
  thread_ = std::thread([this] { Run(); });
}

RankSource::~RankSource() {
  stop_ = true;
  thread_.join();
}

void RankSource::Run() {
  while (!stop_) {
    std::vector<std::string> t = Tokens(TextOf(peer_.Receive(100)));
    if (t.size() < 5 || t[1] != "16") continue;
    // Counts the queries that the rules below leave unanswered too.
    asked_++;
    int slot = std::stoi(t[3]);
    // A data bucket is asked by key (1000 * position + rank), a parity bucket by rank.
    int rank = parity_ ? std::stoi(t[4]) : std::stoi(t[4]) - 1000 * column_;
    bool again;
    {
      std::lock_guard<std::mutex> l(rulesLock_);
      if (ignore_.count(rank)) continue;
      if (ignoreFirst_[rank] > 0) {
        ignoreFirst_[rank]--;
        continue;
      }
      // After RepeatBefore(5), the query for rank 6 is answered with rank 5 and then rank 6, both
      // under the current slot, so only the key or rank tells them apart. An ignored query has
      // already left the loop body and triggers no repeat.
      again = repeat_.count(rank - 1) > 0;
    }
    if (again) Answer(slot, rank - 1);
    Answer(slot, rank);
  }
}

void RankSource::Answer(int slot, int rank) {
  if (parity_) {
    std::string text = "VEK 60 " + std::to_string(peer_.Entity()) + " " + std::to_string(slot) + " " + std::to_string(rank);
    std::string d = WithPayload(text, data_.ParityField(column_, rank));
    // Sent by pointer and length, since a parity field may contain zero bytes.
    peer_.SendRaw(d.data(), d.size(), Base(serverEntity_));
  } else {
    auto it = data_.words[column_].find(rank);
    // No record, no answer: to the server this looks the same as a lost message.
    if (it == data_.words[column_].end()) return;
    // "VEK 17 bucket slot key record", as a data bucket answers.
    peer_.Send("VEK 17 " + std::to_string(4 * kGroup + column_) + " " + std::to_string(slot) + " " +
                   std::to_string(GroupData::Key(column_, rank)) + " " + it->second,
               Base(serverEntity_));
  }
}

// Collects until one receive brings nothing within quietMs. A rank received twice keeps its later
// record.
std::map<int, std::pair<int, std::string>> RebuiltRecords(FakePeer* spare, int quietMs) {
  std::map<int, std::pair<int, std::string>> got;
  for (;;) {
    std::string text = TextOf(spare->Receive(quietMs));
    if (text.empty()) return got;
    // "VEK 50 fournis spare sender key text T rank count"; an empty text leaves two blanks.
    std::vector<std::string> t = Tokens(text);
    if (t.size() < 9 || t[1] != "50") continue;
    // An empty text yields no token, which leaves nine instead of ten and moves the rank from
    // index 8 to 7.
    bool empty = t.size() == 9;
    got[std::stoi(t[empty ? 7 : 8])] = {std::stoi(t[5]), empty ? "" : t[6]};
  }
}

void BucketTest::StartGroup(int parityCount) {
  StartServer();
  Enrol(kOffered, kGroup, 0);
  std::string dbE, dbA, pbE = std::to_string(kOffered) + "|", pbA = ip + "|";
  for (int i = 0; i < 4; ++i) {
    dbE += std::to_string(kFirstDataEntity + i) + "|";
    dbA += ip + "|";
  }
  if (parityCount > 1) {
    pbE += std::to_string(kLevelOneEntity) + "|";
    pbA += ip + "|";
  }
  ASSERT_TRUE(coordinator->Send("VEK 97 0 12 " + std::to_string(parityCount) + " " + dbE + " " + dbA + " " + pbE +
                                    " " + pbA,
                                Base(entity)));
  for (int i = 0; i < 4; ++i) {
    // An empty position has no last rank, and rbegin below needs at least one record.
    if (data.words[i].empty()) continue;
    std::string entries;
    for (auto& [rank, word] : data.words[i]) {
      entries += std::to_string(GroupData::Key(i, rank)) + " -1 " + std::to_string(rank) + " " + word + "|";
    }
    // Marked before sending, so that an earlier position's line with the same number of inserts
    // cannot satisfy the wait.
    size_t from = Mark();
    // Position 1 with ranks up to 12 gives "102 9 <length> 12", and its first entry "1000 -1 0
    // ..." follows without a blank; the length separates them.
    std::string header = "102 " + std::to_string(4 * kGroup + i) + " " + std::to_string(entries.size()) + " " +
                         std::to_string(data.words[i].rbegin()->first);
    ASSERT_TRUE(TcpSendChunks(ip, Base(entity) + 2, {header + entries}));
    ASSERT_TRUE(Expect("\n Performing " + std::to_string(data.words[i].size()) + " Inserts", from))
        << server->Output();
  }
}

bool BucketTest::SpareTexts(BulkListener* spare, int n, std::string* joined, std::vector<int>* firsts) {
  std::vector<std::pair<int, std::string>> got;
  for (int k = 0; k < n; ++k) {
    std::string bytes;
    if (!spare->Receive(&bytes, 15000)) return false;
    // "101 <sender> <length> <first>" and the text; the length tells where the text begins.
    std::vector<std::string> t = Tokens(bytes.substr(0, std::min<size_t>(bytes.size(), 40)));
    if (t.size() < 4 || t[0] != "101") return false;
    size_t length = std::stoul(t[2]);
    if (bytes.size() < length) return false;
    // Cutting the text off the end gives the exact header. If "2001 ab |" followed "101 7 9 1"
    // directly, t[3] would read "12001", while h[3] reads "1".
    std::vector<std::string> h = Tokens(bytes.substr(0, bytes.size() - length));
    if (h.size() != 4) return false;
    got.push_back({std::stoi(h[3]), bytes.substr(bytes.size() - length)});
  }
  // Transfers may arrive in any order; sorting the pairs puts them in order of first rank.
  std::sort(got.begin(), got.end());
  // The outputs are touched only once all n transfers have parsed; a false return leaves them as
  // they were.
  joined->clear();
  firsts->clear();
  for (auto& [first, text] : got) {
    firsts->push_back(first);
    *joined += text;
  }
  return true;
}

std::string BucketTest::Order72(const std::string& dbFlags, const std::string& pbFlags, int parityCount, int slice,
                                const std::string& spares) const {
  // Counts data flags other than '1', so "1101" gives 1; lost parity buckets are not included.
  int lost = int(std::count_if(dbFlags.begin(), dbFlags.end(), [](char c) { return c != '1'; }));
  return "VEK 72 0 " + std::to_string(kGroup) + " " + std::to_string(parityCount) + " x " + dbFlags + " x " + pbFlags +
         " x " + std::to_string(lost) + " " + std::to_string(slice) + " " + spares;
}
