// Enrolment of a blank parity bucket: the Multicast Listen Thread and the Multicast Working
// Thread wait for an invitation of the coordinator; an accepted invitation opens the server's
// ports and waits 4000 ms for the confirmation (message 13 or 81), without which the server
// closes them again and stays blank.
#pragma once
#include "platform/sync.h"

enum EnrolmentState { kBlank, kAccepting, kMember };

extern Event* ConfirmationEvent;  // created by start-up, signalled by a confirmation

// Started by the run (their failures print their lines and report false).
bool StartMulticastListenThread();
bool StartMulticastWorkingThread();
// Shutdown: stops both multicast threads (silently) and closes MulticastSocketRecept.
void StopMulticastThreads();

// An invitation taken from MulticastQueue.
void HandleInvitation(const char* text);

// A confirmation's first step: an acceptance that waits becomes Member (its wait wakes at
// once). Returns the state it found: kBlank means no acceptance waits and nothing was done.
EnrolmentState ConfirmAcceptance();
// The rest of the blank state's end, after ConfirmAcceptance found kAccepting: leaves the
// multicast group, stops both multicast threads, closes MulticastSocketRecept.
void LeaveBlankGroup();

// Moves the listeners to the ports of EntityNumber (already set): the failure lines of the
// caller, and the Server Settings block when printSettings.
struct RestartTexts {
  const char* udpStopFailed;
  const char* tcpStopFailed;
  const char* recvFailed;
  const char* sendFailed;
  const char* udpStartFailed;
  const char* tcpStartFailed;
  bool printSettings;
};
extern const RestartTexts kRestartListenersTexts;  // RestartListeners proper (message 81)
extern const RestartTexts kConfirmationRestartTexts;  // the same steps run by message 13
bool RestartListeners(const RestartTexts& texts = kRestartListenersTexts);
