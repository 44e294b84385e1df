// The durable floor: the least that any renamer must do whose run can be repaired after a power
// cut. It writes the plan (every old and new name) to a new file in another folder, flushes the
// file and that folder, renames each file with renameat2(RENAME_NOREPLACE), and flushes the
// working folder. With --bare it only renames (the bare loop); with --order it renames in
// another order than the list's, to measure what the order of the moves costs.
//
//   durable_floor [--bare] [--order list|name|new|inode|listing] PAIRS WORK [PLAN_FOLDER]
//
// PAIRS holds one "old new" pair of names a line. The plan file is PLAN_FOLDER/plan-<pid>
// (PLAN_FOLDER defaults to WORK/..) and is removed again at the end, unflushed.
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE 1
#endif

struct Pair {
  char* from;
  char* to;
  uint64_t key;  // the inode, or the place in the folder's listing
};

static struct Pair* pairs;
static size_t count;

static int ByFrom(const void* a, const void* b) {
  return strcmp(((const struct Pair*)a)->from, ((const struct Pair*)b)->from);
}
static int ByTo(const void* a, const void* b) {
  return strcmp(((const struct Pair*)a)->to, ((const struct Pair*)b)->to);
}
static int ByKey(const void* a, const void* b) {
  const uint64_t x = ((const struct Pair*)a)->key;
  const uint64_t y = ((const struct Pair*)b)->key;
  return x < y ? -1 : x > y;
}

// The key of each pair from the working folder's listing: its inode or its place.
static int KeysFromListing(int work, int inodes) {
  qsort(pairs, count, sizeof *pairs, ByFrom);
  DIR* dir = fdopendir(dup(work));
  if (dir == NULL) return -1;
  uint64_t place = 0;
  for (struct dirent* entry; (entry = readdir(dir)) != NULL; ++place) {
    struct Pair probe = {entry->d_name, NULL, 0};
    struct Pair* found = bsearch(&probe, pairs, count, sizeof *pairs, ByFrom);
    if (found != NULL) found->key = inodes ? (uint64_t)entry->d_ino : place;
  }
  closedir(dir);
  return 0;
}

int main(int argc, char** argv) {
  int bare = 0;
  const char* order = "list";
  int arg = 1;
  for (; arg < argc && argv[arg][0] == '-'; ++arg) {
    if (strcmp(argv[arg], "--bare") == 0) {
      bare = 1;
    } else if (strcmp(argv[arg], "--order") == 0 && arg + 1 < argc) {
      order = argv[++arg];
    } else {
      fprintf(stderr, "unknown option %s\n", argv[arg]);
      return 2;
    }
  }
  if (argc - arg < 2) {
    fprintf(stderr, "usage: durable_floor [--bare] [--order ORDER] PAIRS WORK [PLAN_FOLDER]\n");
    return 2;
  }
  const char* work_path = argv[arg + 1];
  char plan_folder_path[4200];
  if (argc - arg > 2) {
    snprintf(plan_folder_path, sizeof plan_folder_path, "%s", argv[arg + 2]);
  } else {
    snprintf(plan_folder_path, sizeof plan_folder_path, "%s/..", work_path);
  }

  // The list, read whole.
  FILE* list = fopen(argv[arg], "r");
  if (list == NULL) return 2;
  size_t room = 1024;
  pairs = malloc(room * sizeof *pairs);
  char from[4096], to[4096];
  while (fscanf(list, "%4095s %4095s", from, to) == 2) {
    if (count == room) pairs = realloc(pairs, (room *= 2) * sizeof *pairs);
    pairs[count].from = strdup(from);
    pairs[count].to = strdup(to);
    pairs[count].key = 0;
    ++count;
  }
  fclose(list);

  const int work = open(work_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (work < 0) {
    perror(work_path);
    return 2;
  }
  if (strcmp(order, "name") == 0) {
    qsort(pairs, count, sizeof *pairs, ByFrom);
  } else if (strcmp(order, "new") == 0) {
    qsort(pairs, count, sizeof *pairs, ByTo);
  } else if (strcmp(order, "inode") == 0 || strcmp(order, "listing") == 0) {
    if (KeysFromListing(work, strcmp(order, "inode") == 0) != 0) return 2;
    qsort(pairs, count, sizeof *pairs, ByKey);
  } else if (strcmp(order, "list") != 0) {
    fprintf(stderr, "unknown order %s\n", order);
    return 2;
  }

  // The plan on disk before the first change: the file, then the folder that holds its name.
  char plan_path[4200];
  int plan_folder = -1;
  if (!bare) {
    plan_folder = open(plan_folder_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    snprintf(plan_path, sizeof plan_path, "plan-%d", (int)getpid());
    const int plan = plan_folder < 0 ? -1
                                     : openat(plan_folder, plan_path,
                                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (plan < 0) {
      perror(plan_folder_path);
      return 2;
    }
    FILE* out = fdopen(plan, "w");
    setvbuf(out, NULL, _IOFBF, 1 << 16);
    for (size_t i = 0; i < count; ++i) fprintf(out, "%s\t%s\n", pairs[i].from, pairs[i].to);
    if (fflush(out) != 0 || fsync(plan) != 0 || fsync(plan_folder) != 0) {
      perror("plan");
      return 2;
    }
    fclose(out);
  }

  int failed = 0;
  for (size_t i = 0; i < count; ++i) {
    if (renameat2(work, pairs[i].from, work, pairs[i].to, RENAME_NOREPLACE) != 0) {
      perror(pairs[i].from);
      failed = 1;
    }
  }
  if (!bare) {
    if (fsync(work) != 0) {
      perror(work_path);
      failed = 1;
    }
    unlinkat(plan_folder, plan_path, 0);  // the run's record stays in a real renamer
    close(plan_folder);
  }
  close(work);
  return failed;
}
