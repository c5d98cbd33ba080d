#pragma once

// Makes a world with one chunk and one inactive stone block in it, checks what the model
// answers, and counts the stone blocks: 1, or -1 when an answer was wrong.
int count_stone_in_new_world();
