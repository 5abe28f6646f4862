/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Read and seek position rules of the drivers' device files, and the tick
 * counting of the wake-up device.
 */
#ifndef KV8_POS_H
#define KV8_POS_H

#include "kv8_types.h"

#define KV8_SEEK_SET 0
#define KV8_SEEK_CUR 1

/*
 * A read of count bytes at pos from a text of len bytes: how many bytes to
 * copy (0 at or past the end). A negative position reads nothing.
 */
static inline size_t kv8_text_read_len(kv8_off_t pos, size_t len, size_t count)
{
	size_t left;

	if (pos < 0 || (u64)pos >= len)
		return 0;
	left = len - (size_t)pos;
	return count < left ? count : left;
}

/* "/dev/ticks" and "/dev/tu_timerirq" make new text at position 0. */
static inline int kv8_text_needs_refresh(kv8_off_t pos, size_t len)
{
	return pos == 0 || len == 0;
}

/* "/dev/ticks" seeks only back to the start. */
static inline kv8_off_t kv8_ticks_seek(kv8_off_t offset, int whence)
{
	return whence == KV8_SEEK_SET && offset == 0 ? 0 : -EINVAL;
}

/* "/dev/ledmem": a window of window bytes. */
static inline size_t kv8_window_read_len(kv8_off_t pos, size_t window, size_t count)
{
	return kv8_text_read_len(pos, window, count);
}

/* Bytes a write at pos takes, or -ENOMEM past the last byte. */
static inline long kv8_window_write_len(kv8_off_t pos, size_t window, size_t count)
{
	size_t left;

	if (pos < 0 || (u64)pos >= window)
		return -ENOMEM;
	left = window - (size_t)pos;
	return (long)(count < left ? count : left);
}

/*
 * The new position, or -EINVAL: only from the start or the current
 * position, and only onto a byte of the window (so never negative).
 */
static inline kv8_off_t kv8_window_seek(kv8_off_t cur, kv8_off_t offset, int whence,
					size_t window)
{
	kv8_off_t pos;

	if (whence == KV8_SEEK_SET)
		pos = offset;
	else if (whence == KV8_SEEK_CUR) {
		/* No overflow on the way: both lie far inside the type. */
		if (cur < 0 || cur > (kv8_off_t)window || offset > (kv8_off_t)window ||
		    offset < -(kv8_off_t)window)
			return -EINVAL;
		pos = cur + offset;
	} else
		return -EINVAL;
	if (pos < 0 || pos >= (kv8_off_t)window)
		return -EINVAL;
	return pos;
}

/* Priority data for a poller once count reached the threshold (unsigned). */
static inline int kv8_tick_ready(u32 count, u32 threshold)
{
	return count >= threshold;
}

/* The count after one more tick; it stays at its top rather than wrapping. */
static inline u32 kv8_tick_add(u32 count)
{
	return count == 0xFFFFFFFFu ? count : count + 1;
}

/* The wake-up count as the device file gives it: digits only. */
static inline u32 kv8_tick_format(char *buf, size_t size, u32 count)
{
	int n = snprintf(buf, size, "%u", count);

	return n < 0 ? 0 : (u32)n;
}

/* "tick_wakeup_count" takes a signed long and keeps its low 32 bits. */
static inline u32 kv8_tick_threshold(s64 parsed)
{
	return (u32)((u64)parsed & 0xFFFFFFFFu);
}

#endif /* KV8_POS_H */
