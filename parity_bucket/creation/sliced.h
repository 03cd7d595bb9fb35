// Parity creation by slices: for each slice of ranks [start, start + size - 1] every data
// bucket that still has records there is asked (message 44) and answers with one transfer
// (header 105); the four positions' entries of each rank are combined into one whole parity
// record, appended to the store at the slot of its rank. Only one slice is held at a time. The
// answers of a slice are counted by the reply collection state (collection.h).
#pragma once
#include "parity_bucket/base/bulk_receiver.h"
#include "protocol/codec.h"

constexpr int kSliceWaitMs = 20000;
// The room of one entry of a slice (a key of 11 characters, a blank, 99 of data and the bar):
// a header 105 that announces more than this per rank of the slice is refused.
constexpr long kSliceEntryRoom = 112;

// The creation, on the worker of message 13; returns after the last slice.
void CreateParitySliced(int n, const char* entities, const char* addresses, int sliceSize);
// Begins the slice's collection and asks every position that takes part in it; false, nothing
// asked, while another collection (a recovery's) runs.
bool AskSlice(int start, int size);
// Header 105, on the TCP receiver's thread: the slice of a position the running slice awaits.
void ReceiveSlice(const BulkHeader& h, BulkConnection* c);
// Combines the slice's entries into whole parity records and appends them; false when the store
// refused one (the rest of the slice is then not stored).
bool EncodeSlice(int start, int size);
// Unmaps and closes the slice's transfer files.
void CloseSliceFiles();

bool HandleCreationValue(const char* msg, const MsgCreationValue& m);   // 21
bool HandleCreationRecord(const char* msg, const MsgCreationRecord& m);  // 37
