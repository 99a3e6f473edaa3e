#pragma once
// The server-message tables behind readableErrorMsg.

#include <span>
#include <string_view>

namespace cmdkit {

/// A text the server sends and the sentence shown for it.
struct ServerMessage {
  std::string_view server;
  std::string_view shown;
};

/// The table of the command kind `cmd` (a VelkCMD value); empty for a kind
/// without one. Earlier entries win over later ones with the same text.
std::span<const ServerMessage> messageTable(int cmd);

}  // namespace cmdkit
