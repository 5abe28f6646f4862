/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Byte ring shared with the timing unit: {magic, head, tail, 8192 bytes}.
 * One slot stays free, so a ring holds at most 8191 bytes. Indexes read from
 * shared memory are masked before use: a stray value from the other side
 * must never move a copy outside the data area.
 */
#ifndef KV8_RING_H
#define KV8_RING_H

#include "kv8_types.h"

#define KV8_RING_SIZE 8192u
#define KV8_RING_MASK 0x1FFFu
#define KV8_RING_MAGIC 0xDEADBEEFu
#define KV8_RING_OFF_MAGIC 0u
#define KV8_RING_OFF_HEAD 4u
#define KV8_RING_OFF_TAIL 8u
#define KV8_RING_OFF_DATA 12u
#define KV8_RING_REGION (KV8_RING_OFF_DATA + KV8_RING_SIZE) /* 8204 */

static inline u32 kv8_ring_index(u32 raw)
{
	return raw & KV8_RING_MASK;
}

static inline u32 kv8_ring_count(u32 head, u32 tail)
{
	return (head - tail) & KV8_RING_MASK;
}

static inline u32 kv8_ring_room(u32 head, u32 tail)
{
	return (tail - head - 1) & KV8_RING_MASK;
}

/*
 * A copy of n bytes starting at index start, as at most two contiguous
 * pieces of the data area: [first_off, first_off + first_len) and
 * [0, second_len).
 */
struct kv8_ring_plan {
	u32 first_off;
	u32 first_len;
	u32 second_len;
};

static inline struct kv8_ring_plan kv8_ring_plan_at(u32 start, u32 n)
{
	struct kv8_ring_plan p;
	u32 to_end;

	start = kv8_ring_index(start);
	if (n > KV8_RING_SIZE - 1)
		n = KV8_RING_SIZE - 1;
	to_end = KV8_RING_SIZE - start;
	p.first_off = start;
	p.first_len = n < to_end ? n : to_end;
	p.second_len = n - p.first_len;
	return p;
}

/* Producer side: how many of want bytes fit, and where they go. */
static inline struct kv8_ring_plan kv8_ring_put_plan(u32 head, u32 tail, u32 want)
{
	u32 room = kv8_ring_room(kv8_ring_index(head), kv8_ring_index(tail));

	return kv8_ring_plan_at(head, want < room ? want : room);
}

/* Consumer side: how many of at most limit bytes can be taken, and from where. */
static inline struct kv8_ring_plan kv8_ring_get_plan(u32 head, u32 tail, u32 limit)
{
	u32 count = kv8_ring_count(kv8_ring_index(head), kv8_ring_index(tail));

	return kv8_ring_plan_at(tail, limit < count ? limit : count);
}

static inline u32 kv8_ring_plan_len(struct kv8_ring_plan p)
{
	return p.first_len + p.second_len;
}

/* The index after n bytes were moved from index. */
static inline u32 kv8_ring_advance(u32 index, u32 n)
{
	return (kv8_ring_index(index) + n) & KV8_RING_MASK;
}

#endif /* KV8_RING_H */
