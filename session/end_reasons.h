// The sentences a session ends with, as TearDownSession posts them. Each is one
// object, so the UI may keep the pointer for as long as it shows the text.
#pragma once

inline constexpr char EndOutOfMemory[] = "Out of memory";
inline constexpr char EndRelayUnavailable[] = "Relay unavailable - check your network";
inline constexpr char EndInvitationRefused[] = "Invitation expired, invalid or declined";
inline constexpr char EndRequestExpired[] = "Request expired";
inline constexpr char EndViewerDisconnected[] = "Viewer disconnected";
inline constexpr char EndSharingStopped[] = "Sharing stopped";
inline constexpr char EndViewerSessionEnded[] = "Session ended";
// Replaces every other reason when the user stopped the session.
inline constexpr char EndSessionClosed[] = "Session closed";
