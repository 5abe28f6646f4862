/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The timing unit's configuration block: layout, request codes and the
 * attribute table. The table is the one source for the driver's sysfs
 * attributes and for the user-space stand-in.
 */
#ifndef KV8_CFG_H
#define KV8_CFG_H

#include "kv8_types.h"

#define KV8_CFG_BLOCK_MIN 922u
#define KV8_CFG_SHARED_WORD 60u
#define KV8_CFG_LED_MASK 132u
#define KV8_CFG_LED_MASK_LEN 768u
#define KV8_CFG_TICKS 914u
#define KV8_CFG_TEXT_MAX 255u
#define KV8_CFG_TICK_TEXT 21u
#define KV8_CFG_LEDMEM_IOCTL 0x7400u /* _IO('t', 0) */

#define KV8_REQ_CONFIG 0x0u
#define KV8_REQ_VERSION 0x1u
#define KV8_REQ_THRESHOLDS 0x2u
#define KV8_REQ_ADJ_TICKS 0x8u
#define KV8_REQ_RESET 0x10u
#define KV8_REQ_OP_MASK 0x20u
#define KV8_REQ_TIMINP 0x40u
#define KV8_REQ_TIM_OUT 0x80u
#define KV8_REQ_LED_MASK 0x100u
#define KV8_REQ_BRIGHTNESS 0x200u
#define KV8_REQ_BRIGHTNESS_CTRL 0x400u
#define KV8_REQ_LED_CURRENT 0x800u
#define KV8_REQ_BRIGHTNESS_RAW 0x1000u
#define KV8_REQ_AUD_AMP 0x2000u
#define KV8_REQ_MIRROR 0x4000u

/* Value types: the width in bytes, 0 for NUL-terminated text. */
#define KV8_T_TEXT 0u
#define KV8_T_U8 1u
#define KV8_T_U16 2u
#define KV8_T_U32 4u
#define KV8_T_U64 8u

/* X(name, mode, offset, type, code), in the order the groups list them. */
#define KV8_CFG_STATUS_ATTRS(X)                                         \
	X(version, 0444, 60, KV8_T_TEXT, KV8_REQ_VERSION)               \
	X(ready, 0444, 124, KV8_T_U32, KV8_REQ_VERSION)                 \
	X(timinp_lines, 0444, 60, KV8_T_U32, KV8_REQ_TIMINP)            \
	X(brightness_ctrl, 0444, 60, KV8_T_U32, KV8_REQ_BRIGHTNESS_CTRL) \
	X(led_total_current, 0444, 60, KV8_T_U32, KV8_REQ_LED_CURRENT)  \
	X(led_over_current_cnt, 0444, 64, KV8_T_U32, KV8_REQ_LED_CURRENT)

#define KV8_CFG_CONFIG_ATTRS(X)                                          \
	X(evt_mask_fedg, 0644, 4, KV8_T_U32, KV8_REQ_CONFIG)             \
	X(evt_mask_redg, 0644, 8, KV8_T_U32, KV8_REQ_CONFIG)             \
	X(evt_noise_mask, 0644, 12, KV8_T_U32, KV8_REQ_CONFIG)           \
	X(nf_time_line0, 0644, 16, KV8_T_U32, KV8_REQ_CONFIG)            \
	X(nf_time_line1, 0644, 20, KV8_T_U32, KV8_REQ_CONFIG)            \
	X(inp_i0_limit_low_mV, 0644, 24, KV8_T_U32, KV8_REQ_THRESHOLDS)  \
	X(inp_i0_limit_high_mV, 0644, 28, KV8_T_U32, KV8_REQ_THRESHOLDS) \
	X(inp_i1_limit_low_mV, 0644, 32, KV8_T_U32, KV8_REQ_THRESHOLDS)  \
	X(inp_i1_limit_high_mV, 0644, 36, KV8_T_U32, KV8_REQ_THRESHOLDS) \
	X(adj_ticks_absolute, 0200, 60, KV8_T_U32, KV8_REQ_CONFIG)       \
	X(adj_ticks_ticks, 0200, 68, KV8_T_U64, KV8_REQ_ADJ_TICKS)       \
	X(tim_out_state, 0644, 40, KV8_T_U32, KV8_REQ_TIM_OUT)           \
	X(tim_out_trig, 0644, 44, KV8_T_U64, KV8_REQ_TIM_OUT)            \
	X(op_mask, 0644, 0, KV8_T_U32, KV8_REQ_OP_MASK)                  \
	X(led_brightness, 0644, 900, KV8_T_U8, KV8_REQ_BRIGHTNESS)       \
	X(led_brightness_raw, 0644, 901, KV8_T_U32, KV8_REQ_BRIGHTNESS_RAW) \
	X(aud_amp_ena, 0644, 913, KV8_T_U8, KV8_REQ_AUD_AMP)             \
	X(tim_inp_i0_mirror, 0644, 52, KV8_T_U32, KV8_REQ_MIRROR)        \
	X(tim_inp_i1_mirror, 0644, 56, KV8_T_U32, KV8_REQ_MIRROR)

/* The one attribute without a field: write-only, sends the reset code. */
#define KV8_CFG_RESET_NAME "reset_defaults"
#define KV8_CFG_RESET_MODE 0200

/*
 * kstrtoll(s, 10, &v): optional sign, decimal digits, one optional trailing
 * newline; the text ends at its NUL. 0, -EINVAL or -ERANGE; *out is written
 * only on success.
 */
static inline int kv8_parse_s64(const char *s, s64 *out)
{
	u64 mag = 0, limit;
	int neg = 0, digits = 0;

	if (*s == '+' || *s == '-')
		neg = *s++ == '-';
	for (; *s >= '0' && *s <= '9'; s++, digits++) {
		u64 d = (u64)(*s - '0');

		if (mag > (~(u64)0 - d) / 10)
			return -ERANGE;
		mag = mag * 10 + d;
	}
	if (*s == '\n')
		s++;
	if (!digits || *s)
		return -EINVAL;
	limit = neg ? (u64)1 << 63 : ((u64)1 << 63) - 1;
	if (mag > limit)
		return -ERANGE;
	*out = neg ? (s64)(0 - mag) : (s64)mag;
	return 0;
}

/* The low bytes of a parsed number that a field of this type keeps. */
static inline u64 kv8_cfg_cut(u64 value, u32 type)
{
	switch (type) {
	case KV8_T_U8:
		return value & 0xFFu;
	case KV8_T_U16:
		return value & 0xFFFFu;
	case KV8_T_U32:
		return value & 0xFFFFFFFFu;
	default:
		return value;
	}
}

static inline int kv8_cfg_type_valid(u32 type)
{
	return type == KV8_T_TEXT || type == KV8_T_U8 || type == KV8_T_U16 ||
	       type == KV8_T_U32 || type == KV8_T_U64;
}

/*
 * Longest text the firmware's answer at offset may have in a block of size
 * bytes: bounded by the block and by the 255 characters a line may hold.
 */
static inline u32 kv8_cfg_text_limit(u32 size, u32 offset)
{
	u32 left = offset < size ? size - offset : 0;

	return left < KV8_CFG_TEXT_MAX ? left : KV8_CFG_TEXT_MAX;
}

/*
 * One line for a number of this type. Returns the length, or -EINVAL for a
 * type that is not a number.
 */
static inline int kv8_cfg_format_number(char *buf, size_t size, u32 type, u64 value)
{
	switch (type) {
	case KV8_T_U8:
	case KV8_T_U16:
	case KV8_T_U32:
		return snprintf(buf, size, "%u\n", (unsigned int)value);
	case KV8_T_U64:
		return snprintf(buf, size, "%llu\n", (unsigned long long)value);
	default:
		return -EINVAL;
	}
}

/* The tick count as the driver hands it out: digits and a NUL. */
static inline u32 kv8_cfg_format_ticks(char *buf, u64 ticks)
{
	return (u32)snprintf(buf, KV8_CFG_TICK_TEXT, "%llu", (unsigned long long)ticks) + 1;
}

#endif /* KV8_CFG_H */
