// Black-box files: records appended on status changes, trimmed to the
// newest ones, each change a replacement of the whole file.
#pragma once

#include <cstddef>
#include <cstdint>

#define PSU_BLACK_BOX_BYTES 238
#define PSU_BLACK_BOX_RECORD 3000

// Appends a 21-line snapshot of the PSU's registers; keeps the newest 63
// lines. 0 or -1.
int save_black_box(uint32_t bus, uint32_t addr, int index);
// Appends one 3000-byte block record; keeps the newest three. 0 or -1.
int psu_block_box_data_save(int index, const uint8_t* block);
// Lines of a file, as reads of at most 249 characters; 0 always (the count
// is not written when the file cannot be opened).
int blackbox_line_count(int* count, const char* path);
// Local time as "YYYY-MM-DD hh:mm:ss".
void blackbox_timestamp(char* text, size_t size);
// Forgets the remembered status values: the next pass records every PSU
// as on its first pass.
void psu_black_box_forget();
