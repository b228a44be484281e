// Support routines: memory and whole files without error paths.
// Each routine succeeds or ends the process through err(3) with a one-line
// message on standard error and exit status 1; none returns an error.
#pragma once

#include <cstddef>
#include <cstdint>

void *emalloc(size_t size); // a new block of size bytes; never null
void efree(void *ptr);      // releases ptr; null is ignored

// Reads the whole file at path into *buf, a new block one byte longer than
// the file whose last byte is 0, so text can be used in place as a string.
// *buf_len (when buf_len is not null) receives the file length. The caller
// frees *buf with efree. Only a regular file is read: anything else (a
// directory, a FIFO, a device) ends the process with "Cannot open file PATH:
// Is a directory" and the like, without waiting for a FIFO's writer. Files of
// INT32_MAX bytes or more end the process, and so does every failing read,
// its message naming the file and the errno of the call that failed.
void dump_file(const char *path, char **buf, int32_t *buf_len);

// ---- Kept for the interface; nothing in the program calls them ----

void *ecalloc(size_t nmemb, size_t size); // a new zeroed block; never null

// Maps the whole file at path read-only; the mapping lasts until exit.
// The file is opened as dump_file opens it. An empty file cannot be mapped
// and ends the process.
void map_file(unsigned char **str, int32_t *size, const char *path);

// Writes byte as eight 0/1 digits, most significant first, no newline.
void print_byte(uint8_t byte);
