// The five card screens of the 760 x 476 window: header, the screen's own
// elements, footer.
#include "app/main_window.h"
#include "app/painting.h"
#include "app/palette.h"
#include "session/app_state.h"
#include "session/relay_endpoint.h"

#include <cstdio>

static void DrawLogoMark(HDC dc) {
  static const POINT mark[10] = {{42, 32}, {63, 32}, {63, 36}, {49, 48}, {63, 48},
                                 {63, 52}, {41, 52}, {41, 48}, {55, 36}, {42, 36}};
  HGDIOBJ previousBrush = SelectObject(dc, GetStockObject(DC_BRUSH));
  HGDIOBJ previousPen = SelectObject(dc, GetStockObject(NULL_PEN));
  SetDCBrushColor(dc, ColorTeal);
  Polygon(dc, mark, 10);
  SelectObject(dc, previousPen);
  SelectObject(dc, previousBrush);
}

static void DrawHeader(HDC dc, int width, int height) {
  FillRoundedRect(dc, 0, 0, width, height, 0, ColorCanvas);
  FillRoundedRect(dc, 32, 22, 40, 40, 16, ColorMint);
  DrawLogoMark(dc);
  DrawLabel(dc, 84, 20, 284, 62, FontTitle, ColorNavy, "Lumavane", TextLeft);
  char subtitle[320];
  snprintf(subtitle, sizeof(subtitle), "%s   /   01", RelayHost);
  DrawLabel(dc, 398, 21, 726, 61, FontBody, ColorSlate, subtitle, TextLeft);
}

static void DrawHome(HDC dc) {
  FillRoundedRect(dc, 32, 86, 336, 306, 30, ColorNavy);
  FillRoundedRect(dc, 392, 86, 336, 306, 30, ColorWhite);
  DrawLabel(dc, 58, 108, 340, 138, FontBold, ColorMint, "01    /    HOST", TextLeft);
  DrawLabel(dc, 418, 108, 700, 138, FontBold, ColorTeal, "02    /    VIEWER", TextLeft);
  DrawLabel(dc, 58, 153, 348, 193, FontTitle, ColorWhite, "Share this PC", TextLeft);
  DrawLabel(dc, 418, 153, 708, 193, FontTitle, ColorNavy, "Connect to a PC", TextLeft);
  DrawLabel(dc, 58, 205, 343, 229, FontBody, ColorWhite, "Invite someone you trust.", TextLeft);
  DrawLabel(dc, 58, 230, 343, 254, FontBody, ColorWhite, "You approve each connection", TextLeft);
  DrawLabel(dc, 58, 255, 343, 279, FontBody, ColorWhite, "and choose their access.", TextLeft);
  DrawLabel(dc, 418, 205, 700, 229, FontBody, ColorSlate, "Paste a one-time invitation", TextLeft);
  // The edit box lies on this backdrop and paints itself.
  FillRoundedRect(dc, 418, 241, 284, 48, 12, ColorCanvas);
  DrawButton(dc, BtnCreateInvitation, 58, 318, 284, 48, "Create invitation", ColorTeal);
  DrawButton(dc, BtnConnect, 418, 318, 284, 48, "Connect", ColorNavy);
}

static void DrawInvitationShown(HDC dc) {
  DrawLabel(dc, 60, 172, 700, 202, FontBody, ColorSlate,
            "Send this code privately. Only approve the person you expect.", TextCentred);
  FillRoundedRect(dc, 86, 213, 588, 66, 14, ColorCanvas);
  DrawLabel(dc, 86, 213, 674, 279, FontCode, ColorNavy, appState.invitationText, TextCentred);
  DrawButton(dc, BtnCopyInvitation, 160, 310, 210, 48, "Copy invitation", ColorTeal);
  DrawButton(dc, BtnCancel, 390, 310, 210, 48, "Cancel", ColorNavy);
}

static void DrawConsentPrompt(HDC dc) {
  DrawLabel(dc, 60, 164, 700, 194, FontBody, ColorSlate,
            "The viewer can see your entire primary screen. Verify their identity first.", TextCentred);
  DrawLabel(dc, 60, 199, 700, 229, FontBold, ColorRed, "Control also allows mouse and keyboard access.",
            TextCentred);
  DrawButton(dc, BtnViewOnly, 68, 245, 193, 52, "View only", ColorTeal);
  DrawButton(dc, BtnAllowControl, 278, 245, 203, 52, "Allow control", ColorNavy);
  DrawButton(dc, BtnCancel, 498, 245, 193, 52, "Decline", ColorRed);
  DrawLabel(dc, 60, 321, 700, 351, FontBody, ColorSlate,
            "The request expires automatically after 45 seconds.", TextCentred);
}

static void DrawSessionCard(HDC dc) {
  int state = appState.screenState;
  FillRoundedRect(dc, 32, 86, 696, 306, 30, ColorWhite);
  const char* title = state == ConsentPrompt ? "Allow access to this PC?" : appState.statusText;
  DrawLabel(dc, 60, 117, 700, 162, FontTitle, ColorNavy, title, TextCentred);
  if (state == InvitationShown) DrawInvitationShown(dc);
  if (state == ConsentPrompt) DrawConsentPrompt(dc);
  if (state == Connecting || state == AwaitingApproval)
    DrawButton(dc, BtnCancel, 280, 265, 200, 48, "Cancel", ColorNavy);
}

static void DrawFooter(HDC dc) {
  FillRoundedRect(dc, 36, 429, 10, 10, 10, ColorTeal);
  DrawLabel(dc, 57, 413, 547, 453, FontBody, ColorSlate, appState.statusText, TextLeft);
  DrawLabel(dc, 555, 413, 755, 453, FontBody, ColorTeal, "AES-256-GCM", TextLeft);
}

void PaintCardScreen(HDC dc, int width, int height) {
  DrawHeader(dc, width, height);
  if (appState.screenState == Home)
    DrawHome(dc);
  else
    DrawSessionCard(dc);
  DrawFooter(dc);
}
