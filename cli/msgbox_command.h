// `scalelink msgbox`: shows the message box of the alertpane7 or alertpane6 library.
#pragma once

// argv[0] is "msgbox"; the rest are its options and the message. Returns the exit status.
int RunMsgboxCommand(int argc, char** argv);
