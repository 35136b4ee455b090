#pragma once

#include <stdexcept>
#include <string>

// The error class of the demo client: a runtime error with its own name.
class TDemoError : public std::runtime_error {
public:
    explicit TDemoError(const std::string& message) : std::runtime_error(message) {}
};

// Errors named like those of the real client's network and database layers,
// which the starter does not report.
class ESocketError : public std::runtime_error {
public:
    explicit ESocketError(const std::string& message) : std::runtime_error(message) {}
};
class EOraError : public std::runtime_error {
public:
    explicit EOraError(const std::string& message) : std::runtime_error(message) {}
};

// One step of a scenario; answers false for an unknown step. Steps:
// "caught", "uncaught", "noexcept" (an error leaves a function that may
// raise none), "rethrown" (caught, then thrown on uncaught), "socket" (a
// caught ESocketError), "oranetwork" (a
// caught EOraError of a lost database link), "oraerror" (a caught EOraError
// of a failed statement), "null", "divzero", "threads", "threads:N" (N
// threads at once, each catching a throw), "exec" (replaces itself with a
// copy that quits), "library", "debug",
// "fork" (a child process that throws and loads a library), "stack" (runs
// out of stack), "signal:N" (raises signal N),
// "throws:N" (N caught throws of one and the same error), "throws:N:socket"
// (N caught ESocketErrors), "throws:N:numbered" (N caught errors whose
// messages carry their number), "wait:MS" (keeps the event loop running),
// "colour:NAME" (covers the window in that colour), "quit".
bool RunDemoStep(const std::string& step);

// The functions that fail, kept out of line so that call stacks name them.
void ThrowDemoError(const char* message);
void ThrowSocketError(const char* message);
void ThrowOraError(const char* message);
void ThrowThroughNoexcept() noexcept;
int ReadThroughNull(int* pointer);
int DivideNumbers(int a, int b);
int RecurseForever(int depth);
