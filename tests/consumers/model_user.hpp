#pragma once

// Makes a world with one chunk and one inactive stone block in it, checks what the model
// answers, and counts the stone blocks: 1, or -1 when an answer was wrong.
int count_stone_in_new_world();

// Asks a chunk for the slot at x = 16, which ends the process through the model's fatal path.
[[noreturn]] void ask_past_the_chunk();

// Prints "expected: FILE:LINE" for the line below it, where chunkmodel::fatal::require(false)
// ends the process.
[[noreturn]] void fail_a_requirement();
