// sdds_cluster status: every member with its state, each group's health, one verdict; as text
// or as one JSON object.
#include <cstdio>
#include <string>

#include "cluster/commands.h"
#include "cluster/health.h"

namespace {
// Returns s as a quoted JSON string. The loop variable is unsigned, so a byte of 0x80 or more
// stays above the 0x20 test and passes through unchanged; as a signed char it could be negative
// and would be escaped.
std::string Json(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') out += '\\', out += (char)c;
    else if (c < 0x20) {
      char b[8];
      snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    } else {
      out += (char)c;
    }
  }
  return out + "\"";
}

std::string JsonMember(const MemberView& m) {
  std::string s = "{\"name\":" + Json(m.name) + ",\"kind\":" + Json(m.kind) + ",\"entity\":" +
                  std::to_string(m.entity) + ",\"pid\":" + std::to_string(m.pid) + ",\"state\":" + Json(m.state) +
                  ",\"role\":" + Json(m.role);
  // A negative number means that the field does not apply to this member, so it is left out of the
  // object instead of being printed as -1.
  if (m.group >= 0) s += ",\"group\":" + std::to_string(m.group);
  if (m.bucket >= 0) s += ",\"bucket\":" + std::to_string(m.bucket);
  if (m.level >= 0) s += ",\"level\":" + std::to_string(m.level);
  if (m.records >= 0) s += ",\"records\":" + std::to_string(m.records);
  return s + ",\"dir\":" + Json(m.dir) + "}";
}

// Builds the whole object in one string and prints it with a single call. Every text value goes
// through Json, so quotes and backslashes in paths or problems cannot break the syntax.
void PrintJson(const FileHealth& h) {
  const FileView& v = h.view;
  std::string s = "{\"dir\":" + Json(h.dir) + ",\"health\":" + Json(HealthName(h.code)) + ",\"code\":" +
                  std::to_string(h.code) + ",\"processes\":" + std::to_string(h.processes) + ",\"running\":" +
                  std::to_string(h.running) + ",\"coordinator\":" + (h.coordinatorRunning ? "true" : "false");
  // Without a read view there are no file numbers to show, so the "file" object is absent and a
  // reader must test for it.
  if (v.read)
    s += ",\"file\":{\"level\":" + std::to_string(v.level) + ",\"split\":" + std::to_string(v.split) +
         ",\"buckets\":" + std::to_string(v.buckets) + ",\"groups\":" + std::to_string(v.groups) +
         ",\"records\":" + std::to_string(v.records) + ",\"ready\":" + (v.ready ? "true" : "false") + "}";
  s += ",\"groups\":[";
  for (size_t i = 0; i < h.groups.size(); i++) {
    const GroupHealth& g = h.groups[i];
    // The separator is made a std::string first, because two plain literals cannot be joined with
    // +.
    s += std::string(i ? "," : "") + "{\"group\":" + std::to_string(g.group) + ",\"parityLive\":" +
         std::to_string(g.parityLive) + ",\"target\":" + std::to_string(g.target) + ",\"phase\":" + Json(g.phase) +
         ",\"dataLost\":" + std::to_string(g.dataLost) + ",\"rebuildable\":" + (g.rebuildable ? "true" : "false") +
         "}";
  }
  s += "],\"members\":[";
  for (size_t i = 0; i < h.members.size(); i++) s += (i ? "," : "") + JsonMember(h.members[i]);
  s += "],\"problems\":[";
  for (size_t i = 0; i < h.problems.size(); i++) s += (i ? "," : "") + Json(h.problems[i]);
  printf("%s]}\n", s.c_str());
}

// Only a member that holds a bucket gets its level and record count added to the role. A pid of 0
// or less prints as "-", as does an empty directory.
void PrintMember(const MemberView& m) {
  std::string role = m.role;
  if (m.bucket >= 0) role += ", level " + std::to_string(m.level) + ", " + std::to_string(m.records) + " records";
  std::string pid = m.pid > 0 ? std::to_string(m.pid) : "-";
  printf("  %-12s pid %-8s %-9s %-36s %s\n", m.name.c_str(), pid.c_str(), m.state.c_str(), role.c_str(),
         m.dir.empty() ? "-" : m.dir.c_str());
}

void PrintText(const FileHealth& h) {
  const FileView& v = h.view;
  printf("%d of %d processes running in %s\n", h.running, h.processes, h.dir.c_str());
  if (v.read)
    printf("file: level %d, split %d, %d data buckets in %d group%s, %lld records%s\n", v.level, v.split, v.buckets,
           v.groups, v.groups == 1 ? "" : "s", v.records, v.ready ? ", ready" : ", not ready");
  for (const MemberView& m : h.members)
    if (m.kind == "coordinator") PrintMember(m);
  for (const GroupHealth& g : h.groups) {
    printf("group %d: %d of %d parity buckets live, %s%s\n", g.group, g.parityLive, g.target, g.phase.c_str(),
           g.rebuildable ? "" : ", its records cannot be rebuilt");
    // Two passes over the same members put a group's data buckets before its parity buckets,
    // whatever their order in h.members.
    for (const MemberView& m : h.members)
      if (m.group == g.group && m.kind == "data") PrintMember(m);
    for (const MemberView& m : h.members)
      if (m.group == g.group && m.kind == "parity") PrintMember(m);
  }
  bool heading = false;
  for (const MemberView& m : h.members) {
    if (m.group >= 0 || m.kind == "coordinator") continue;
    // The heading waits for the first member that belongs here, so a file without spares prints
    // none.
    if (!heading) printf("spares and other processes:\n"), heading = true;
    PrintMember(m);
  }
  for (const std::string& p : h.problems) printf("problem: %s\n", p.c_str());
  printf("health: %s (exit %d)\n", HealthName(h.code), (int)h.code);
}
}  // namespace

// The return value is the health code, which both forms also print, so a script can go by the exit
// status alone.
int Status(const std::string& dir, bool json) {
  FileHealth h;
  if (!ReadFileHealth(dir, &h)) {
    // Even without a file the JSON form prints one complete object, with the directory, the code
    // and one problem, so its reader needs no second format.
    if (json)
      printf("{\"dir\":%s,\"health\":\"unreachable\",\"code\":%d,\"problems\":[%s]}\n", Json(dir).c_str(),
             (int)kUnreachable, Json("no file in " + dir).c_str());
    else
      printf("sdds_cluster: no file in %s\n", dir.c_str());
    return kUnreachable;
  }
  if (json)
    PrintJson(h);
  else
    PrintText(h);
  return h.code;
}
