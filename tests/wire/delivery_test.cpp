// Numbered messages over a network that drops, repeats and delays: every message is handled
// once, in the sender's order, and its mark is confirmed; a destination forgotten confirms
// what it never got. Sender and receiver share this process: the send capture is the network.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread.h"
#include "wire/delivery.h"
#include "wire/message.h"
#include "wire/transport.h"

namespace {
constexpr int kSenderPort = 7000, kReceiverPort = 7100;

struct Datagram {
  int port;
  std::string bytes;
};

// Datagrams in flight; the pump takes them off one at a time (the capture is called with the
// sender's lock held, so nothing may be delivered from inside it).
std::mutex NetLock;
std::deque<Datagram> Net;
void Capture(const char*, int port, const void* bytes, size_t n) {
  std::lock_guard<std::mutex> l(NetLock);
  Net.push_back({port, std::string((const char*)bytes, n)});
}

struct Receiver {
  std::vector<std::string> handled;  // texts, in the order handled
  std::atomic<int> dropEvery{0}, repeatEvery{0};  // set by the test while the pump runs
  long seen = 0;
};

// Delivers what is in flight: every dropEvery-th datagram lost, every repeatEvery-th twice.
void Pump(Receiver* r, std::atomic<bool>* stop) {
  while (!stop->load()) {
    Datagram d;
    {
      std::lock_guard<std::mutex> l(NetLock);
      if (Net.empty()) {
        d.port = 0;
      } else {
        d = Net.front();
        Net.pop_front();
      }
    }
    if (d.port == 0) {
      ThreadSleepMs(1);
      continue;
    }
    r->seen++;
    if (r->dropEvery > 0 && r->seen % r->dropEvery == 0) continue;
    int copies = r->repeatEvery > 0 && r->seen % r->repeatEvery == 0 ? 2 : 1;
    for (int c = 0; c < copies; c++) {
      if (d.port == kSenderPort) {
        EXPECT_TRUE(DeliveryScreen(d.bytes.data())) << "a confirmation goes no further";
      } else if (!DeliveryScreen(d.bytes.data())) {
        // As a listener does: the message, then those that arrived before their turn.
        char buf[kMessageSize];
        memcpy(buf, d.bytes.data(), kMessageSize);
        do {
          r->handled.push_back(buf);
          DeliveryApplied(buf);
        } while (DeliveryNextInTurn(buf, buf));
      }
    }
  }
}

class Delivery : public ::testing::Test {
 protected:
  void SetUp() override {
    DeliveryReset();
    SendCaptureForTests(Capture);
    DeliveryStart(&socket);
    DeliverySetReturn("127.0.0.1", kSenderPort);
  }
  void TearDown() override {
    stop = true;
    if (pump.joinable()) pump.join();
    DeliveryStop();
    SendCaptureForTests(nullptr);
    DeliveryReset();
    Net.clear();
  }
  void StartPump() {
    pump = std::thread(Pump, &receiver, &stop);
  }
  // Sends count messages to the receiver; their marks.
  std::vector<DeliveryMark> SendAll(int count, const char* ip = "127.0.0.2") {
    std::vector<DeliveryMark> marks;
    for (int i = 0; i < count; i++) {
      char msg[kMessageSize];
      EXPECT_TRUE(FormatMessage(msg, "VEK 23 %d", i));
      DeliveryMark m;
      EXPECT_TRUE(DeliverySend(msg, ip, kReceiverPort, &m));
      EXPECT_NE(m.stream, 0u) << "a short text is numbered";
      marks.push_back(m);
    }
    return marks;
  }
  std::atomic<int> socket{-1};
  std::atomic<bool> stop{false};
  Receiver receiver;
  std::thread pump;
};

struct Network {
  const char* name;
  int dropEvery, repeatEvery;
};

class DeliveryOver : public Delivery, public ::testing::WithParamInterface<Network> {};

TEST_P(DeliveryOver, EveryMessageIsHandledOnceInOrderAndConfirmed) {
  receiver.dropEvery = GetParam().dropEvery;
  receiver.repeatEvery = GetParam().repeatEvery;
  StartPump();
  // More than the window: the sender waits for room, the confirmations make it.
  std::vector<DeliveryMark> marks = SendAll(200);
  ASSERT_TRUE(DeliveryWaitConfirmed(marks.data(), (int)marks.size(), 30000));
  stop = true;
  pump.join();
  ASSERT_EQ(receiver.handled.size(), 200u);
  for (int i = 0; i < 200; i++) EXPECT_EQ(receiver.handled[(size_t)i], "VEK 23 " + std::to_string(i));
  EXPECT_EQ(DeliveryUnconfirmed("127.0.0.2", kReceiverPort), 0);
}

INSTANTIATE_TEST_SUITE_P(Networks, DeliveryOver,
                         ::testing::Values(Network{"Clean", 0, 0}, Network{"DropsOneIn13", 13, 0},
                                           Network{"RepeatsOneIn5", 0, 5}, Network{"DropsAndRepeats", 17, 7}),
                         [](const ::testing::TestParamInfo<Network>& i) { return std::string(i.param.name); });

TEST_F(Delivery, AMessageWithNoRoomForTheTrailerGoesUnnumberedAndAForgottenPeerConfirmsAll) {
  StartPump();
  char full[kMessageSize];
  memset(full, 'x', sizeof full - 1);
  full[kMessageSize - 1] = 0;
  memcpy(full, "VEK 35 ", 7);
  DeliveryMark m;
  ASSERT_TRUE(DeliverySend(full, "127.0.0.2", kReceiverPort, &m));
  EXPECT_EQ(m.stream, 0u);
  EXPECT_TRUE(DeliveryConfirmed(m));

  // A destination that never answers: once forgotten, its marks count as confirmed.
  receiver.dropEvery = 1;
  std::vector<DeliveryMark> marks = SendAll(3, "127.0.0.3");
  EXPECT_FALSE(DeliveryWaitConfirmed(marks.data(), (int)marks.size(), 500));
  EXPECT_EQ(DeliveryUnconfirmed("127.0.0.3", kReceiverPort), 3);
  DeliveryForget("127.0.0.3", kReceiverPort);
  EXPECT_TRUE(DeliveryWaitConfirmed(marks.data(), (int)marks.size(), 500));
}

// A sender started again (a coordinator restarted in its directory) numbers under a stream of its
// own from 1: the receiver, which took the old stream further, takes the new one from its first
// number, and still drops a late copy of the old one.
TEST_F(Delivery, ANewStreamFromTheSameSenderIsTakenFromItsFirstNumber) {
  SendAll(3);
  std::vector<std::string> sent;
  {
    std::lock_guard<std::mutex> l(NetLock);
    for (const Datagram& d : Net) sent.push_back(d.bytes);
    Net.clear();
  }
  ASSERT_EQ(sent.size(), 3u);
  for (const std::string& d : sent) {
    ASSERT_FALSE(DeliveryScreen(d.data()));
    DeliveryApplied(d.data());
  }
  std::string again = sent[0];
  uint32_t old = 0;
  memcpy(&old, again.data() + kTrailerOffset + 4, 4);
  uint32_t fresh = old ^ 0x5a5a5a5u;
  memcpy(again.data() + kTrailerOffset + 4, &fresh, 4);
  EXPECT_FALSE(DeliveryScreen(again.data())) << "the new stream's number 1 goes to the handlers";
  DeliveryApplied(again.data());
  EXPECT_TRUE(DeliveryScreen(sent[0].data())) << "a late copy of the old stream is dropped";
  std::vector<std::string> confirms;
  {
    std::lock_guard<std::mutex> l(NetLock);
    for (const Datagram& d : Net)
      if (d.port == kSenderPort) confirms.push_back(d.bytes.c_str());
  }
  EXPECT_NE(std::find(confirms.begin(), confirms.end(), "VEK 119 " + std::to_string(fresh) + " 1"), confirms.end());
}

// A handler that could not keep its change: nothing from it on is confirmed.
TEST_F(Delivery, AChangeNotKeptIsNeverConfirmed) {
  std::vector<DeliveryMark> marks = SendAll(3);
  for (int i = 0; i < 3; i++) {
    Datagram d;
    {
      std::lock_guard<std::mutex> l(NetLock);
      ASSERT_FALSE(Net.empty());
      d = Net.front();
      Net.pop_front();
    }
    ASSERT_FALSE(DeliveryScreen(d.bytes.data()));
    if (i == 1) DeliveryNotApplied();
    DeliveryApplied(d.bytes.data());
  }
  // The confirmations: only the first message's.
  std::vector<std::string> confirms;
  {
    std::lock_guard<std::mutex> l(NetLock);
    for (const Datagram& d : Net)
      if (d.port == kSenderPort) confirms.push_back(d.bytes.c_str());
  }
  ASSERT_FALSE(confirms.empty());
  for (const std::string& c : confirms) EXPECT_EQ(c, "VEK 119 " + std::to_string(marks[0].stream) + " 1");
}
}  // namespace
