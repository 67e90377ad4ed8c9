#pragma once
// The sub-commands of `scalelink` that work with sales. argv[0] is the sub-command's name; each
// returns the exit status.

// Collects every sale into SQLite or PostgreSQL (LAN listener or serial line), with a live
// status.
int RunCollectCommand(int argc, char** argv);
// Lists or exports the collected sales, with totals per hall and scale.
int RunSalesCommand(int argc, char** argv);
// Runs simulated scales that connect to a collector and sell.
int RunSimulateCommand(int argc, char** argv);
