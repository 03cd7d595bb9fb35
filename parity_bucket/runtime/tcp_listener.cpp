#include "parity_bucket/runtime/tcp_listener.h"

#include "parity_bucket/base/bulk_receiver.h"
#include "parity_bucket/base/server_state.h"
#include "parity_bucket/runtime/request_table.h"
#include "parity_bucket/store/store.h"
#include "platform/console.h"
#include "platform/net.h"
#include "platform/sync.h"
#include "wire/bulk_accept.h"
#include "wire/catalogue.h"
#include "wire/transport.h"

namespace {
// Transfers are read side by side (wire/bulk_accept.h), so that a sender that stalls holds
// only its own connection. The receivers themselves still run one at a time (they find the
// whole transfer in memory, so none of them waits on a sender).
BulkAcceptor Acceptor;
Mutex ReceiverLock;
}  // namespace

void ReceiveBulk(int connection) {
  BulkHeader h;
  BulkConnection c;
  if (ReadBulkHeader(connection, &h, &c) != kBulkHeaderRead) {
    BulkRelease(&c);
    return;
  }
  int sender = BulkSenderOf(h);
  int position = PositionInGroup(sender);
  // The lines that announce a transfer come as soon as its header is known.
  if (h.id == kBulkUpdateBuffer) ConsolePrintf("\n\n Receiving Update Buffer from Data Bucket %d", sender);
  if (h.id == kBulkWholeContents) ConsolePrintf("\n %d Bytes Received from Data Bucket %d", BulkByteCountOf(h), sender);
  if (ReadBulkData(&h, &c) != kBulkHeaderRead) {
    BulkRelease(&c);
    return;
  }
  if (h.id == kBulkUpdateBuffer) MaxRank[position].store(BulkFieldsOf<BulkUpdateBufferHeader>(h).highestRank);
  if (h.id == kBulkWholeContents) MaxRank[position].store(BulkFieldsOf<BulkWholeContentsHeader>(h).highestRank);
  if (h.id == kBulkSliceContents) {
    int records = BulkFieldsOf<BulkSliceContentsHeader>(h).records;
    int seen = MaxPositionCount.load();
    while (records > seen && !MaxPositionCount.compare_exchange_weak(seen, records)) {
    }
  }
  BulkReceiver receiver = FindBulkReceiver(h.id);
  if (receiver == nullptr) {
    Lock one(ReceiverLock);
    PrintUnknownBulkHeader();
  } else if (h.id == kBulkWholeContents) {
    // A creation's whole contents are read side by side and merged in turn under the
    // creation's own lock (creation/whole.h): their receiver does not wait here.
    receiver(h, &c);
  } else {
    Lock one(ReceiverLock);
    receiver(h, &c);
  }
  if (h.id == kBulkWholeContents) RepliedFlags[position].store(1);
  BulkRelease(&c);
}

bool StartTcpListener() {
  ServerAddress a = LocalEntityAddress(EntityNumber.load());
  int s = TcpSocket();
  if (s < 0) {
    ConsolePrintf("\n erreur creation listenSocket");
    return false;
  }
  if (!SocketBind(s, a.IPaddress, a.Port + 2)) {
    ConsolePrintf("\nErreur niveau bind, socket: TCPlisten socket ");
    SocketClose(s);
    return false;
  }
  if (!TcpListen(s, kBulkListenBacklog)) {
    ConsolePrintf("\nErreur niveau listen: TCPlistenSocket");
    SocketClose(s);
    return false;
  }
  TCPlistenSocket.store(s);
  if (StopFlag.load() || !StartBulkAcceptor(&Acceptor, s, ReceiveBulk)) {
    ConsolePrintf("\nErreur de cr\xE9" "ation du Thread d'ecoute (TCP ListenThread)");
    return false;
  }
  return true;
}

bool StopTcpListener() { return StopBulkAcceptor(&Acceptor); }
