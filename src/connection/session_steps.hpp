#pragma once
// How the steps of a session name themselves in their error lines,
// "[id]ERROR on <name>: <what>". Each handler writes its name once, as a constant at its
// top; the lines keep the names users and their log searches know, with or without the
// leading "void ".

namespace session_step {

/// The name a step's error lines carry.
struct name {
  const char* text;
};

}  // namespace session_step
