#pragma once

// The fixed names of the program's files and account: the opening sequence looks for them, the
// settings and the shown texts name them.
namespace names {

inline constexpr const char* kDatabaseFile = "ZA_ZELPH.mdb";
inline constexpr const char* kWorkgroupFile = "ZA_ZELPH.mdw";
inline constexpr const char* kWorkspaceName = "Name";
inline constexpr const char* kUserName = "ZA_ENTITY";

} // namespace names
