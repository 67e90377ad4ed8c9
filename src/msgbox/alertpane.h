// The C entry points of the message-box library, for hosts that load a build at run time by
// path (dlopen + dlsym) and so can pick alertpane7 or alertpane6 without linking either.
#pragma once

#include <cstdint>

#include "msgbox/cls_message.h"

extern "C" {

// 7 or 6: which form design this build shows.
ALERTPANE_EXPORT std::int32_t alertpane_build();

// xMsgBox with the style parameters at their defaults. Null texts count as empty, a null title
// as "Message"; a null xLeft or yTop centres the box on that axis.
ALERTPANE_EXPORT std::int16_t alertpane_xMsgBox(const char* strMessage, const char* strTitle,
                                                std::int32_t imagenum, std::int32_t buttongroup,
                                                const std::int32_t* xLeft, const std::int32_t* yTop,
                                                std::int32_t languageNo);

// Lays the box out exactly as alertpane_xMsgBox would and saves its picture as PNG at `scale`
// (1 to 4) times its size instead of waiting for a button. Returns 0 when the file was written.
ALERTPANE_EXPORT std::int32_t alertpane_save_image(const char* path, double scale,
                                                   const char* strMessage, const char* strTitle,
                                                   std::int32_t imagenum, std::int32_t buttongroup,
                                                   std::int32_t languageNo);
}

// The names a loader looks up, with their types, so the loader and the library cannot disagree.
using AlertpaneBuildFn = decltype(&alertpane_build);
using AlertpaneXMsgBoxFn = decltype(&alertpane_xMsgBox);
using AlertpaneSaveImageFn = decltype(&alertpane_save_image);
