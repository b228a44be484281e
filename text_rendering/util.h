// Support routines: memory and whole files without error paths, and the
// atomic replacement of a file. Each routine but replace_file succeeds or
// ends the process through err(3) with a one-line message on standard error
// and exit status 1; replace_file returns its failure instead.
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

// Reads the first bytes of the file at path, at most max, into buf, the
// file opened and read as dump_file opens and reads it (what ends dump_file
// ends this too); *file_len receives the file's length. Returns how many
// bytes were read: max, or the whole file when it is shorter.
int32_t read_head(const char *path, char *buf, int32_t max, int32_t *file_len);

// Replaces the file at path with the len bytes at data, so that path is
// always its former file or the whole new one. The bytes go to a new file
// of the caller's own in path's directory (0666 less the umask): an unnamed
// one (O_TMPFILE) linked in once complete, or where the file system has
// none, one created exclusively under a name unique to the process
// (path.tmp-PID-N), never following or opening what is there. Every write,
// an fsync and the close are checked; only then is the file renamed over
// path (the directory is not synced: after a power loss path may be the
// former file). On failure the new file is removed, nothing else, and path
// is unchanged. SIGXFSZ is ignored from the first call on, unless the
// process handles it, so that a file-size limit fails the write with EFBIG.
// A kill can leave behind only a complete file under the unique name
// (killed between the link and the rename), or without O_TMPFILE a partial
// one. Returns 0, or the errno value of the step that failed.
int replace_file(const char *path, const void *data, size_t len);

// ---- Kept for the interface; nothing in the program calls them ----

void *ecalloc(size_t nmemb, size_t size); // a new zeroed block; never null

// Maps the whole file at path read-only; the mapping lasts until exit.
// The file is opened as dump_file opens it. An empty file cannot be mapped
// and ends the process.
void map_file(unsigned char **str, int32_t *size, const char *path);

// Writes byte as eight 0/1 digits, most significant first, no newline.
void print_byte(uint8_t byte);
