// frmMsg drawn with the Win32 API from the shared design (form_layout.h): a modal, right-to-left
// box with a fixed border and no control box, shown afresh for every call.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace scalelink::msgbox {

struct WideRequest {
  std::wstring strMessage;
  std::wstring strTitle;
  std::int32_t imagenum = 1;
  std::int32_t buttongroup = 3;
  std::int32_t xLeft = -1;  // twips from the screen's left edge; negative centres
  std::int32_t yTop = -1;
  std::int32_t languageNo = 1;
};

// Window class of the box, for hosts and tests that look for it.
inline constexpr wchar_t kFormClass[] = L"alertpane.frmMsg";

// Shows the box modally on the calling thread (the thread's active window is disabled meanwhile)
// and returns the code of the button that closed it, or -1 when it was closed any other way or
// could not be shown. A WM_QUIT taken by the box's loop closes it and is posted again.
std::int32_t ShowForm(HINSTANCE module, const WideRequest& request);

}  // namespace scalelink::msgbox
