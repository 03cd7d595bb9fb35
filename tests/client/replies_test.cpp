// What the client does with each message it receives: the availability report, addressing
// tables, a moved server, unknown ids, and outside input that does not fit.
#include <gtest/gtest.h>

#include "tests/client/client_session.h"

namespace {
// Neither this heading nor the closing rule ends in a newline: an entry line starts with its own,
// so heading, entries and rule can be joined by plain concatenation into one expected text, even
// for a table with no entries.
const char kTableHead[] =
    "\n\n*------------------------------------------------*"
    "\n  Logical Num\t Entity Num\t IP Address"
    "\n*------------------------------------------------*";
const char kTableEnd[] = "\n*------------------------------------------------*";
}  // namespace

class ClientReplies : public ProcessTest {};

// After the id, message 44 carries the group, the data buckets lost, the parity buckets lost and
// the availability level. The two failing cases both lose 1 + 1 = 2 buckets: that exceeds level 1
// and is catastrophic, but fits within level 2 and starts a recovery.
TEST_F(ClientReplies, TheAvailabilityReportHasThreeOutcomes) {
  Session c;
  FakePeer coord(0);
  ASSERT_TRUE(c.Ready());
  struct Case {
    const char* msg;
    const char* printed;
  } cases[] = {
      {"VEK 44 2 0 0 1", "\nScan Failure for Group 2\nAll Buckets are OK."},
      {"VEK 44 3 1 1 1",
       "\nScan Failure for Group 3\nUnavailable 1 Data Buckets\nUnavailable 1 Parity Buckets\nCatastrophic Failure"
       "\nThe level of availability of group 3 is 1"},
      {"VEK 44 4 1 1 2",
       "\nScan Failure for Group 4\nUnavailable 1 Data Buckets\nUnavailable 1 Parity Buckets\nRecovery is in process ..."},
  };
  for (const Case& k : cases) {
    ASSERT_TRUE(coord.Send(k.msg, kClientPort));
    EXPECT_TRUE(c.Next(k.printed)) << k.msg << c.Rest();
  }
  // Next passes over output that precedes the text it looks for, so a stray verdict in another
  // case would go unnoticed. Counting over the whole output shows that just the group 3 report
  // printed it.
  EXPECT_EQ(c.prog.Count("Catastrophic"), 1);
}

// Message 92 gives the number of entries and the first bucket, then the entity and address of one
// bucket after another. The known count is the highest bucket named so far plus one, which is why
// a shorter table later on leaves it alone.
TEST_F(ClientReplies, AddressingTablesFillTheEntriesTheyNameAndNeverLowerTheKnownCount) {
  Session c;
  FakePeer coord(0);
  ASSERT_TRUE(c.Ready());
  std::string ip = HostAddress();
  ASSERT_TRUE(coord.Send("VEK 92 3 0 10 " + ip + "|11 " + ip + "|12 " + ip + "|", kClientPort));
  EXPECT_TRUE(c.Next(std::string(kTableHead) + "\n\t0\t\t10\t" + ip + "\n\t1\t\t11\t" + ip + "\n\t2\t\t12\t" + ip +
                     kTableEnd + "\n\n 3 Data Buckets Created."))
      << c.Rest();
  // Bucket 0 moves from entity 10 to 13. This table alone would give a count of 0 + 1 = 1, but the
  // 3 already known stays.
  ASSERT_TRUE(coord.Send("VEK 92 1 0 13 " + ip + "|", kClientPort));
  EXPECT_TRUE(c.Next(std::string(kTableHead) + "\n\t0\t\t13\t" + ip + kTableEnd + "\n\n 3 Data Buckets Created."));
  // A table of no entries is valid: heading and closing rule are printed with nothing between
  // them, and the count is reported unchanged.
  ASSERT_TRUE(coord.Send("VEK 92 0 0", kClientPort));
  EXPECT_TRUE(c.Next(std::string(kTableHead) + kTableEnd + "\n\n 3 Data Buckets Created."));
  // Count and first of two digits each: the entries follow the header wherever it ends.
  std::string ten;
  // Entities 30 to 39 land on buckets 12 to 21, since bucket 12 + k gets entity 30 + k. Buckets 3
  // to 11 are named by no table here, yet the count becomes 12 + 10 = 22.
  for (int k = 0; k < 10; k++) ten += std::to_string(30 + k) + " " + ip + "|";
  ASSERT_TRUE(coord.Send("VEK 92 10 12 " + ten, kClientPort));
  // Just the first and the last of the ten entries are matched. A header taken to have a fixed
  // width would already spoil the first one.
  EXPECT_TRUE(c.Next("\n\t12\t\t30\t" + ip)) << c.Rest();
  EXPECT_TRUE(c.Next("\n\t21\t\t39\t" + ip + kTableEnd + "\n\n 22 Data Buckets Created."));

  struct Case {
    const char* bucket;
    int entity;
  } cases[] = {{"0", 13}, {"2", 12}, {"21", 39}};
  // Printing an entry does not prove that it is used, so a content request is sent through three
  // of them: bucket 0 must follow its replacement, bucket 2 must have survived the later tables,
  // and bucket 21 is the last one added.
  for (const Case& k : cases) {
    FakePeer peer(k.entity);
    ASSERT_TRUE(c.Menu({"6", k.bucket}));
    EXPECT_EQ(TextOf(peer.Receive()), "VEK 1") << "bucket " << k.bucket;
  }
  // With 22 buckets known the valid numbers are 0 to 21, so 22 is the first to be refused.
  ASSERT_TRUE(c.Menu({"6", "22"}));
  EXPECT_TRUE(c.Next("\n This bucket doesn't exist to my file image."));
}

TEST_F(ClientReplies, AMovedServerCopiesOneEntryOfServeursTxtOntoAnother) {
  ScratchDir dir;
  // The file holds 100 entries of 20 bytes, and entity e starts at byte 20 * e. The explicit
  // length is needed because the unused entries are zero bytes.
  std::string table(2000, '\0');
  // The ports follow 6000 + 3e: 6009 for entity 3 and 6015 for entity 5. The two entries differ in
  // both address and port, so a copy of only one of them would show.
  table.replace(3 * 20, 20, ServerEntryBytes("10.1.2.3", 6009));
  table.replace(5 * 20, 20, ServerEntryBytes("10.9.9.9", 6015));
  dir.Write("Serveurs.txt", table);
  Session c(dir.Path());
  FakePeer coord(0);
  ASSERT_TRUE(c.Ready());
  // The moved server comes first and the machine it is now on second: entry 3 is the source and
  // entry 5 the target. Swapping them would overwrite the wrong server.
  ASSERT_TRUE(coord.Send("VEK 10 5 3", kClientPort));
  ASSERT_TRUE(c.Next("\n Server 5 is on machine 3 "));
  std::string moved = table;
  // Entry 5 takes the port of entry 3 as well as its address. The whole file is compared, so entry
  // 3 and the unused entries must come through untouched.
  moved.replace(5 * 20, 20, ServerEntryBytes("10.1.2.3", 6009));
  EXPECT_TRUE(c.FileBecomes("Serveurs.txt", moved));
  // An entry beyond the client's 100 is refused; the table stays as it was.
  ASSERT_TRUE(coord.Send("VEK 10 5 100", kClientPort));
  ASSERT_TRUE(c.Next("\n Server move refused: entity 100 or 5 outside the server table")) << c.Rest();
  // The comparison is with the table after the accepted move, so the refused message may neither
  // change the file nor undo the earlier copy.
  EXPECT_EQ(c.prog.ReadFile("Serveurs.txt"), moved);
}

TEST_F(ClientReplies, AnUnknownIdIsPrintedBack) {
  Session c;
  FakePeer coord(0);
  ASSERT_TRUE(c.Ready());
  // The id is a word that is not a number in one case and a number without a handler in the
  // others; they end the same way, with the full text echoed.
  for (const char* msg : {"VEK 99 hello world", "VEK abc 3", "VEK 13 1 2"}) {
    ASSERT_TRUE(coord.Send(msg, kClientPort));
    EXPECT_TRUE(c.Next(std::string("\nUnimplemented Option.\n ") + msg)) << c.Rest();
  }
}

// One client receives the whole list, so the state left by one message is the starting point of
// the next.
TEST_F(ClientReplies, MessagesThatLackOrStretchTheirFieldsChangeNothing) {
  Session c;
  FakePeer bucket(10);
  ASSERT_TRUE(c.Ready());
  std::string ip = HostAddress();
  ASSERT_TRUE(SendTable(bucket, kClientPort, 0, {10}));
  ASSERT_TRUE(c.Next("\n\n 1 Data Buckets Created."));
  ASSERT_TRUE(c.Menu({"1", "1", "1", "one"}));  // the image gets its name: level 0, split 0
  // The insert is taken off the socket but not acknowledged, so it still occupies zone 0 when the
  // first message 11 of the list arrives.
  ASSERT_FALSE(bucket.Receive().empty());
  // The file must hold level 0 and split pointer 0 before the bad messages start, because the
  // check after the loop compares against exactly this content.
  ASSERT_TRUE(c.FileBecomes("param.txt", ImageBytes("fournis", 0, 0)));

  // Field numbers in the refusals count from 1, with VEK as field 1. In message 11, field 4 is the
  // level (-1 for no adjustment), 5 the key, 6 the bucket, 7 the zone, 8 the table entry, 9 its
  // entity and 10 its address.
  struct Case {
    std::string msg;
    std::string printed;
  } cases[] = {
      {"VEK 11 0 3 1 2 0 10 30", "\nAck key 1 (->free pos 0)\n Message 11 without its image fields (missing (field 10)): image not adjusted"},
      {"VEK 11 0 3 1 2 0 10 30 1.2.3.4.5.6.7.8.9", "\nAck key 1 (->free pos 0)\n Message 11 without its image fields (word longer than its room (field 10)): image not adjusted"},
      {"VEK 11 0 40 1 2 0 10 30 1.2.3.4", "\nAck key 1 (->free pos 0)\n Image adjustment refused: level 40, bucket 2 (levels are 0 to 30)"},
      {"VEK 11 0 -1 1 0 9 0 0 x", "\nAck key 1 (->free pos 9)\n Zone 9 is not a send zone (0 to 4): ignored"},
      {"VEK 11 0 -1 1", "\n Message 11 ignored: missing (field 6)"},
      {"VEK 77 5", "\n Message 77 ignored: missing (field 4)"},
      {"VEK 77 5 -3", "\n Zone -3 is not a send zone (0 to 4): ignored"},
      {"VEK 84", "\n Message 84 ignored: missing (field 3)"},
      // 6000 + 3e would wrap past port 65535 (or fall below 6000) in 16 bits.
      {"VEK 84 19845", "\n Message 84 ignored: entity number 19845 has no ports (0 to 19844)"},
      {"VEK 84 -2000", "\n Message 84 ignored: entity number -2000 has no ports (0 to 19844)"},
      {"VEK 12 data 0 5", "\n Message 12 ignored: missing (field 6)"},
      {"VEK 52 5", "\n Message 52 ignored: missing (field 4)"},
      {"VEK 52 5 " + std::string(100, 'd'), "\n Message 52 ignored: word longer than its room (field 4)"},
      {"VEK 10 5", "\n Message 10 ignored: missing (field 4)"},
      {"VEK 44 1 1 1", "\n Message 44 ignored: missing (field 6)"},
      {"VEK 92 x 0", "\n Message 92 ignored: not a number (field 3)"},
      {"VEK 92 3 0 10 " + ip + "|11 " + ip, std::string(kTableHead) + "\n\t0\t\t10\t" + ip +
                                                 "\n Addressing table ends after 1 of its 3 entries" + kTableEnd +
                                                 "\n\n 1 Data Buckets Created."},
      {"VEK 92 1 0 10 1.2.3.4.5.6.7.8.9|",
       std::string(kTableHead) + "\n Entry 0 of the addressing table unreadable: ignored" + kTableEnd +
           "\n\n 1 Data Buckets Created."},
      // 24 characters: cut to 23 it would read as entity 12345678 at 255.255.255.25.
      {"VEK 92 1 0 12345678 255.255.255.255|",
       std::string(kTableHead) + "\n Entry 0 of the addressing table unreadable: ignored" + kTableEnd +
           "\n\n 1 Data Buckets Created."},
      {"VEK 92 2 99 10 " + ip + "|11 " + ip + "|",
       std::string(kTableHead) + "\n\t99\t\t10\t" + ip +
           "\n Bucket 100 is outside the addressing table (0 to 99): entry ignored" + kTableEnd +
           "\n\n 100 Data Buckets Created."},
  };
  // The order matters: the last case fills bucket 99 and raises the known count to 100, while the
  // table cases before it still expect 1.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.msg);
    ASSERT_TRUE(bucket.Send(k.msg, kClientPort));
    // An 11 frees its zone after its first line, and the waiting operation then says how it
    // went from its own thread: that line may come before the reply's next one.
    size_t second = k.msg.rfind("VEK 11 ", 0) == 0 ? k.printed.find('\n', 1) : std::string::npos;
    // The search for the second line starts at position 1 to step over the leading newline. A
    // message 11 refused in a single line therefore has no second part and is matched whole.
    if (second == std::string::npos) {
      EXPECT_TRUE(c.Next(k.printed)) << c.Rest();
    } else {
      EXPECT_TRUE(c.Next(k.printed.substr(0, second))) << c.Rest();
      EXPECT_TRUE(c.Next(k.printed.substr(second))) << c.Rest();
    }
  }
  EXPECT_EQ(c.prog.ReadFile("param.txt"), ImageBytes("fournis", 0, 0));
  EXPECT_EQ(c.prog.Output().find("Image Adjustement"), std::string::npos);
  EXPECT_EQ(c.prog.Output().find("\nReply:"), std::string::npos);
  // The search starts at the first table's line, so a socket line printed before it does not
  // count. The largest entity allowed, 19844, gives ports 65532 and 65533; 19845 would need 65535
  // and 65536.
  EXPECT_EQ(c.prog.Output().find("Socket Initialized", c.prog.Output().find("Data Buckets Created")),
            std::string::npos)
      << "a grant without its entity number moved the ports";

  // An entry beyond the table: the level and split pointer are adjusted, the entry is not.
  ASSERT_TRUE(bucket.Send("VEK 11 0 3 1 2 0 100 30 1.2.3.4", kClientPort));
  EXPECT_TRUE(c.Next("\n Bucket 100 is outside the addressing table (0 to 99): entry ignored"));
  // Level 3 reported by bucket 2 gives level 3 - 1 = 2 and split pointer 2 + 1 = 3. That is below
  // 2^2 = 4, so the pointer does not wrap to 0 and raise the level.
  EXPECT_TRUE(c.FileBecomes("param.txt", ImageBytes("fournis", 2, 3)));
  EXPECT_TRUE(c.prog.Running());
}

// One line per prompt: what does not fit the prompt is refused with one line and asked again,
// and the message leaves with exactly what was typed last.
TEST_F(ClientReplies, TypedInputThatIsNotANumberOrNotOneWordIsAskedAgain) {
  Session c;
  FakePeer bucket(10);
  ASSERT_TRUE(c.Ready());
  ASSERT_TRUE(SendTable(bucket, kClientPort, 0, {10}));
  ASSERT_TRUE(c.Next("\n\n 1 Data Buckets Created."));
  // The first two lines are refused at the menu, then 1 and 1 choose an insert. The key prompt
  // refuses two lines and takes 21 without its blanks; the data prompt refuses three before it
  // takes ok.
  ASSERT_TRUE(c.Menu({"abc", "1 4", "1", "1", "x12", "99999999999", " 21 ", "two words", std::string(100, 'w'),
                      "", "ok"}));
  std::vector<std::string> t = Tokens(TextOf(bucket.Receive()));
  // An insert has 12 words, ending in the reply port and address. A blank let through in the data
  // would add a word and shift those behind it.
  ASSERT_EQ(t.size(), 12u);
  EXPECT_EQ(t[6], "21");
  EXPECT_EQ(t[7], "ok");
  // The menu does not print its prompt again after a refusal, whereas the key and data prompts
  // below do.
  EXPECT_TRUE(c.Next("\n Not a number: abc (type it again)\n Not a number: 1 4 (type it again)\nOperation?"));
  EXPECT_TRUE(c.Next("\n Key (int)?\t\n Not a number: x12 (type it again)\n Key (int)?\t\n Out of range: "
                     "99999999999 (an integer from -2147483648 to 2147483647, please)\n Key (int)?\t"
                     "\n Data (< 100 char)?\t\n The data must be one word, without blanks: two words (type it again)"
                     "\n Data (< 100 char)?\t\n The data is longer than 99 characters (type it again)"
                     "\n Data (< 100 char)?\t\n The data is empty (type it again)\n Data (< 100 char)?\t"))
      << c.Rest();
  EXPECT_EQ(bucket.Receive(300), "") << "one message, sent once";
  // The answer echoes the key and zone found in the message, which completes the first insert
  // before the next one is typed.
  ASSERT_TRUE(Acknowledge(bucket, t));
  // 99 characters are a data word.
  ASSERT_TRUE(c.Menu({"1", "1", "-5", std::string(99, 'w')}));
  t = Tokens(TextOf(bucket.Receive()));
  ASSERT_EQ(t.size(), 12u);
  EXPECT_EQ(t[6], "-5");
  EXPECT_EQ(t[7], std::string(99, 'w'));
}
