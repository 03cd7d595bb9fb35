// What the coordinator tells the members when the file changes: the group's lists to its
// parity buckets (97) and its parity buckets to its data buckets (112), where a logical bucket
// is served (113), the addressing table to the clients (92), and moves (10, 40).
#pragma once

// 97 to every parity bucket of group g that serves or is being made, 112 to its data buckets.
void SendGroupLists(int g);
// 112 to one data bucket.
void SendParityList(int bucket);
// 113 for bucket b to every data bucket and spare taking part in the file.
// The member at ip and entity, found lost, served bucket b, whose place another has now: it is
// told so (113, twice, never sent again), in case it still runs, so that it stops serving b.
void TellReplaced(int b, const char* ip, int entity);
void AnnounceBucket(int b);
// 113 for every bucket of the file to one entity.
void SendAllBucketEntries(const char* ip, int entity);
// The addressing table (92) to ip:port, in datagrams of at most nine entries. Entry 0 is the
// coordinator itself: the client sends its coordinator messages to entry 0. The first datagram
// names bucket 0's own server behind its entries, where the client sends bucket 0's requests; a
// client that reads only the entries sends them to entry 0, and the coordinator passes them on.
// A bucket found lost, until its rebuild ends, carries the lost mark (kLostMark).
void SendAddressingTable(const char* ip, int port);
// The table to every registered client: when the file grows, when a bucket is found lost and
// when it is rebuilt.
void PushAddressingTable();
// Entity `lost` now runs where entity `spare` runs: Serveurs.txt, 10 to the clients, 40 to
// the parity buckets of group g.
void AnnounceMove(int g, int lost, int spare);
