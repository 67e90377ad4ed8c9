#pragma once
// The sub-commands of `scalelink` that work with sales. argv[0] is the sub-command's name; each
// returns the exit status.
#include <string>

// Collects every sale into SQLite or PostgreSQL (LAN listener or serial line), with a live
// status.
int RunCollectCommand(int argc, char** argv);
// Lists or exports the collected sales, with totals per hall and scale.
int RunSalesCommand(int argc, char** argv);
// Runs simulated scales that connect to a collector and sell.
int RunSimulateCommand(int argc, char** argv);
// Keeps the hall's price list: import, export, list, and the sync status per scale.
int RunProductsCommand(int argc, char** argv);

namespace scalelink::cli {
// The hall a command works for unless --hall says otherwise: this computer's name.
std::string DefaultHall();
// UTF-8 text padded with blanks to a width in characters (Persian letters take two bytes).
std::string PadRight(const std::string& text, std::size_t chars);
}  // namespace scalelink::cli
