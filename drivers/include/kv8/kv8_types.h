/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Fixed-width types and errno values for the kernel-free helpers, so the same
 * headers compile into the modules and into user-space tests.
 */
#ifndef KV8_TYPES_H
#define KV8_TYPES_H

#ifdef __KERNEL__
#include <linux/types.h>
#include <linux/errno.h>
#include <linux/kernel.h>
#else
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int64_t s64;
#endif

#ifdef __KERNEL__
typedef loff_t kv8_off_t;
#else
typedef int64_t kv8_off_t;
#endif

#endif /* KV8_TYPES_H */
