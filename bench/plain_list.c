/* The baseline of the tool's benchmark: the user list's work and nothing else, in
 * plain C. `plain_list PathToMainNode` reads MWORK/USERS.DAT twice, each record
 * by one pread under a shared open-file-description lock of exactly its 1024
 * bytes (the lock the tool takes around a read), sorts the keys
 * of last and first name with qsort and writes USER.LST in the current directory
 * in the tool's format. No sharing markers, no other data files, no path lookup. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kRecordSize = 1024 };

struct Entry {
  char key[64];
  uint32_t number;
};

static int fd;

static int lockRecord(short type, off_t offset) {
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = kRecordSize;
  return fcntl(fd, F_OFD_SETLK, &fl);
}

/* Record n (from 1) into `record`: one lock, one read at its offset, one unlock. */
static void readRecord(uint32_t n, unsigned char* record) {
  const off_t offset = (off_t)(n - 1) * kRecordSize;
  if (lockRecord(F_RDLCK, offset) != 0 || pread(fd, record, kRecordSize, offset) != kRecordSize) {
    fprintf(stderr, "plain_list: cannot read record %u\n", (unsigned)n);
    exit(1);
  }
  lockRecord(F_UNLCK, offset);
}

/* The length of the text in a field of `size` bytes: up to its NUL or its end. */
static int textLength(const unsigned char* record, int offset, int size) {
  const unsigned char* nul = memchr(record + offset, 0, (size_t)size);
  return nul ? (int)(nul - (record + offset)) : size;
}

static void makeKey(const unsigned char* record, char* key) {
  const char* name = (const char*)record;
  const int length = textLength(record, 0, 61);
  const char *first = NULL, *last = NULL;
  int firstLength = 0, lastLength = 0;
  int pos = 0;
  while (pos < length) {
    while (pos < length && name[pos] == ' ') ++pos;
    if (pos == length) break;
    const int start = pos;
    while (pos < length && name[pos] != ' ') ++pos;
    if (!first) {
      first = name + start;
      firstLength = pos - start;
    } else {
      last = name + start;
      lastLength = pos - start;
    }
  }
  if (!last) {
    last = first;
    lastLength = firstLength;
    firstLength = 0;
  }
  memcpy(key, last, (size_t)lastLength);
  key[lastLength] = ' ';
  memcpy(key + lastLength + 1, first, (size_t)firstLength);
  key[lastLength + 1 + firstLength] = '\0';
}

static int compareEntries(const void* a, const void* b) {
  return strcmp(((const struct Entry*)a)->key, ((const struct Entry*)b)->key);
}

#define FIELD(offset, size) textLength(record, offset, size), (const char*)record + (offset)

static void writeBlock(FILE* out, uint32_t number, const unsigned char* record) {
  static const char ruled[] =
      "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
      "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
      "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
      "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\r\n";
  const int16_t level = (int16_t)(record[408] | (record[409] << 8));
  fprintf(out, "Record of user number: %lu  Security level: %4d\r\n", (unsigned long)number,
          (int)level);
  fprintf(out, "Name:     %-61.*s\r\n", FIELD(0, 61));
  fprintf(out, "Alias:    %-61.*s\r\n", FIELD(61, 61));
  fprintf(out, "Address1: %-41.*s\r\n", FIELD(138, 41));
  fprintf(out, "Address2: %-41.*s\r\n", FIELD(179, 41));
  fprintf(out, "City:     %-31.*sState: %-31.*s\r\n", FIELD(220, 31), FIELD(251, 31));
  fprintf(out, "Country:  %-31.*sZip:   %-11.*s\r\n", FIELD(282, 31), FIELD(313, 11));
  fprintf(out, "Phone:    %-31.*s\r\n", FIELD(324, 31));
  fwrite(ruled, 1, sizeof ruled - 1, out);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: plain_list PathToMainNode\n");
    return 1;
  }
  char path[4096];
  snprintf(path, sizeof path, "%s/MWORK/USERS.DAT", argv[1]);
  fd = open(path, O_RDWR | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    fprintf(stderr, "plain_list: cannot open %s\n", path);
    return 1;
  }
  const uint32_t count = (uint32_t)(st.st_size / kRecordSize);
  struct Entry* table = malloc((count ? count : 1) * sizeof *table);
  if (!table) return 1;

  unsigned char record[kRecordSize];
  for (uint32_t u = 1; u <= count; ++u) {
    readRecord(u, record);
    makeKey(record, table[u - 1].key);
    table[u - 1].number = u;
  }
  qsort(table, count, sizeof *table, compareEntries);

  FILE* out = fopen("USER.LST", "wb");
  if (!out) {
    fprintf(stderr, "plain_list: cannot write USER.LST\n");
    return 1;
  }
  for (uint32_t i = 0; i < count; ++i) {
    readRecord(table[i].number, record);
    writeBlock(out, table[i].number, record);
  }
  if (fclose(out) != 0) return 1;
  free(table);
  close(fd);
  return 0;
}
