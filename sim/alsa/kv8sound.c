/* The device's sound card as the tests and the simulated device see it:
 * - PCM "kv8tones": every frame written is appended at once to a raw file
 *   (S16_LE mono), optionally paced at the stream's rate; optionally each
 *   write is stamped in a text file, one line "OFFSET BYTES SECONDS.NANOS"
 *   (where it landed in the raw file, and when, CLOCK_REALTIME), so that a
 *   test can date a tone by the card's clock, not by when it looked;
 * - control "kv8mixer": one element "Master Playback Volume", 0 to 127, each
 *   write appended to a log file as "Master <value>".
 * Loaded by ALSA from the configuration asound.conf of this folder. */
#include <alsa/asoundlib.h>
#include <alsa/control_external.h>
#include <alsa/pcm_external.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef struct {
  snd_pcm_ioplug_t io;
  int fd;
  int stamps; /* -1: none */
  int paced;
  snd_pcm_uframes_t hw; /* frames taken so far, as the ring pointer */
} tones_t;

static int tones_start(snd_pcm_ioplug_t* io) {
  (void)io;
  return 0;
}

static int tones_stop(snd_pcm_ioplug_t* io) {
  (void)io;
  return 0;
}

static int tones_prepare(snd_pcm_ioplug_t* io) {
  tones_t* t = io->private_data;
  t->hw = 0;
  return 0;
}

static snd_pcm_sframes_t tones_pointer(snd_pcm_ioplug_t* io) {
  tones_t* t = io->private_data;
  return (snd_pcm_sframes_t)(t->hw % io->buffer_size);
}

static snd_pcm_sframes_t tones_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                                        snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
  tones_t* t = io->private_data;
  const size_t frameBytes = (size_t)io->channels * 2;
  const char* buf = (const char*)areas[0].addr + (areas[0].first + areas[0].step * offset) / 8;
  size_t left = size * frameBytes;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const off_t at = t->stamps >= 0 ? lseek(t->fd, 0, SEEK_END) : 0;
  if (t->stamps >= 0) {
    /* One write per line: whole lines, also beside another stream's. */
    char line[96];
    const int n = snprintf(line, sizeof line, "%lld %zu %lld.%09ld\n", (long long)at, left, (long long)now.tv_sec,
                           now.tv_nsec);
    if (n > 0 && write(t->stamps, line, (size_t)n) < 0) {
      /* a lost stamp only shows as a tone without a date */
    }
  }
  while (left > 0) {
    const ssize_t n = write(t->fd, buf, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    buf += n;
    left -= (size_t)n;
  }
  if (t->paced && io->rate > 0) {
    const long long ns = (long long)size * 1000000000LL / io->rate;
    struct timespec ts = {(time_t)(ns / 1000000000LL), (long)(ns % 1000000000LL)};
    while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {
    }
  }
  t->hw += size;
  return (snd_pcm_sframes_t)size;
}

static int tones_close(snd_pcm_ioplug_t* io) {
  tones_t* t = io->private_data;
  close(t->fd);
  if (t->stamps >= 0) close(t->stamps);
  free(t);
  return 0;
}

static const snd_pcm_ioplug_callback_t tones_callback = {
    .start = tones_start,
    .stop = tones_stop,
    .pointer = tones_pointer,
    .transfer = tones_transfer,
    .close = tones_close,
    .prepare = tones_prepare,
};

SND_PCM_PLUGIN_DEFINE_FUNC(kv8tones) {
  const char* file = "/dev/null";
  const char* stamps = "";
  int paced = 0;
  snd_config_iterator_t i, next;
  (void)root;
  snd_config_for_each(i, next, conf) {
    snd_config_t* n = snd_config_iterator_entry(i);
    const char* id;
    if (snd_config_get_id(n, &id) < 0) continue;
    if (strcmp(id, "comment") == 0 || strcmp(id, "type") == 0 || strcmp(id, "hint") == 0) continue;
    if (strcmp(id, "file") == 0) {
      if (snd_config_get_string(n, &file) < 0) return -EINVAL;
      continue;
    }
    if (strcmp(id, "stamps") == 0) {
      if (snd_config_get_string(n, &stamps) < 0) return -EINVAL;
      continue;
    }
    if (strcmp(id, "paced") == 0) {
      if ((paced = snd_config_get_bool(n)) < 0) return -EINVAL;
      continue;
    }
    SNDERR("Unknown field %s", id);
    return -EINVAL;
  }
  if (stream != SND_PCM_STREAM_PLAYBACK) return -EINVAL;
  tones_t* t = calloc(1, sizeof *t);
  if (!t) return -ENOMEM;
  t->fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (t->fd < 0) {
    const int err = -errno;
    free(t);
    return err;
  }
  t->stamps = -1;
  if (stamps[0] != '\0' && (t->stamps = open(stamps, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)) < 0) {
    const int err = -errno;
    close(t->fd);
    free(t);
    return err;
  }
  t->paced = paced;
  t->io.version = SND_PCM_IOPLUG_VERSION;
  t->io.name = "kv8 tones";
  t->io.callback = &tones_callback;
  t->io.private_data = t;
  t->io.poll_fd = t->fd; /* a regular file: always ready */
  t->io.poll_events = POLLOUT;
  t->io.mmap_rw = 0;
  int err = snd_pcm_ioplug_create(&t->io, name, stream, mode);
  if (err < 0) {
    close(t->fd);
    if (t->stamps >= 0) close(t->stamps);
    free(t);
    return err;
  }
  const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
  const unsigned int formats[] = {SND_PCM_FORMAT_S16_LE};
  /* Periods of 10 ms at 44.1 kHz mono, as on the device. */
  if ((err = snd_pcm_ioplug_set_param_list(&t->io, SND_PCM_IOPLUG_HW_ACCESS, 1, access)) < 0 ||
      (err = snd_pcm_ioplug_set_param_list(&t->io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&t->io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 2)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&t->io, SND_PCM_IOPLUG_HW_RATE, 8000, 48000)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&t->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 882, 882)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&t->io, SND_PCM_IOPLUG_HW_PERIODS, 4, 4)) < 0) {
    snd_pcm_ioplug_delete(&t->io);
    return err;
  }
  *pcmp = t->io.pcm;
  return 0;
}
SND_PCM_PLUGIN_SYMBOL(kv8tones);

/* The mixer control. */
typedef struct {
  snd_ctl_ext_t ext;
  char* log;
} mixer_t;

/* The card keeps its volume between openings, as a real one does (ALSA
 * writes only values that differ from the one read). */
static long g_volume = 64;

static const char MASTER[] = "Master Playback Volume";

static void mixer_close(snd_ctl_ext_t* ext) {
  mixer_t* m = ext->private_data;
  free(m->log);
  free(m);
}

static int mixer_elem_count(snd_ctl_ext_t* ext) {
  (void)ext;
  return 1;
}

static int mixer_elem_list(snd_ctl_ext_t* ext, unsigned int offset, snd_ctl_elem_id_t* id) {
  (void)ext;
  if (offset != 0) return -EINVAL;
  snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
  snd_ctl_elem_id_set_name(id, MASTER);
  return 0;
}

static snd_ctl_ext_key_t mixer_find_elem(snd_ctl_ext_t* ext, const snd_ctl_elem_id_t* id) {
  (void)ext;
  return strcmp(snd_ctl_elem_id_get_name(id), MASTER) == 0 ? 0 : SND_CTL_EXT_KEY_NOT_FOUND;
}

static int mixer_get_attribute(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, int* type, unsigned int* acc,
                               unsigned int* count) {
  (void)ext;
  if (key != 0) return -EINVAL;
  *type = SND_CTL_ELEM_TYPE_INTEGER;
  *acc = SND_CTL_EXT_ACCESS_READWRITE;
  *count = 1;
  return 0;
}

static int mixer_get_integer_info(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* imin, long* imax,
                                  long* istep) {
  (void)ext;
  if (key != 0) return -EINVAL;
  *imin = 0;
  *imax = 127;
  *istep = 1;
  return 0;
}

static int mixer_read_integer(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* value) {
  mixer_t* m = ext->private_data;
  if (key != 0) return -EINVAL;
  *value = g_volume;
  (void)m;
  return 0;
}

static int mixer_write_integer(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* value) {
  mixer_t* m = ext->private_data;
  if (key != 0) return -EINVAL;
  g_volume = *value;
  const int fd = open(m->log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    char line[40];
    const int n = snprintf(line, sizeof line, "Master %ld\n", *value);
    if (write(fd, line, (size_t)n) < 0) { /* the log is best effort */
    }
    close(fd);
  }
  return 1;
}

static int mixer_read_event(snd_ctl_ext_t* ext, snd_ctl_elem_id_t* id, unsigned int* event_mask) {
  (void)ext;
  (void)id;
  (void)event_mask;
  return -EAGAIN;
}

static const snd_ctl_ext_callback_t mixer_callback = {
    .close = mixer_close,
    .elem_count = mixer_elem_count,
    .elem_list = mixer_elem_list,
    .find_elem = mixer_find_elem,
    .get_attribute = mixer_get_attribute,
    .get_integer_info = mixer_get_integer_info,
    .read_integer = mixer_read_integer,
    .write_integer = mixer_write_integer,
    .read_event = mixer_read_event,
};

SND_CTL_PLUGIN_DEFINE_FUNC(kv8mixer) {
  const char* log = "/dev/null";
  snd_config_iterator_t i, next;
  (void)root;
  snd_config_for_each(i, next, conf) {
    snd_config_t* n = snd_config_iterator_entry(i);
    const char* id;
    if (snd_config_get_id(n, &id) < 0) continue;
    if (strcmp(id, "comment") == 0 || strcmp(id, "type") == 0 || strcmp(id, "hint") == 0) continue;
    if (strcmp(id, "log") == 0) {
      if (snd_config_get_string(n, &log) < 0) return -EINVAL;
      continue;
    }
    SNDERR("Unknown field %s", id);
    return -EINVAL;
  }
  mixer_t* m = calloc(1, sizeof *m);
  if (!m) return -ENOMEM;
  m->log = strdup(log);
  if (!m->log) {
    free(m);
    return -ENOMEM;
  }
  m->ext.version = SND_CTL_EXT_VERSION;
  m->ext.card_idx = 0;
  strncpy(m->ext.id, "kv8mixer", sizeof m->ext.id - 1);
  strncpy(m->ext.driver, "kv8 mixer", sizeof m->ext.driver - 1);
  strncpy(m->ext.name, "kv8 mixer", sizeof m->ext.name - 1);
  strncpy(m->ext.longname, "kv8 mixer stand-in", sizeof m->ext.longname - 1);
  strncpy(m->ext.mixername, "kv8 mixer", sizeof m->ext.mixername - 1);
  m->ext.poll_fd = -1;
  m->ext.callback = &mixer_callback;
  m->ext.private_data = m;
  const int err = snd_ctl_ext_create(&m->ext, name, mode);
  if (err < 0) {
    free(m->log);
    free(m);
    return err;
  }
  *handlep = m->ext.handle;
  return 0;
}
SND_CTL_PLUGIN_SYMBOL(kv8mixer);
