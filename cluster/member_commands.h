// sdds_cluster kill|stop|start --dir D MEMBER: one member of a running file broken (SIGKILL),
// stopped (SIGTERM) or started again in its directory. A member is named as status names it:
// coordinator, client, data E and parity E by entity, pb N for the parity bucket of directory
// pbN (a blank one has no entity), and bucket N for the data bucket that serves bucket N now.
#pragma once
#include <string>
#include <vector>

// Exit code: 0 done, 1 refused or failed (one line says why), 2 no such member.
int MemberCommand(const std::string& dir, const std::string& action, const std::vector<std::string>& member);
