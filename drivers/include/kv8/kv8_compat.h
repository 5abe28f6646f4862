/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The few kernel interfaces that differ between the board's 4.14 kernel and
 * the 6.1 kernel the modules are also built and tested against.
 */
#ifndef KV8_COMPAT_H
#define KV8_COMPAT_H

#include <linux/version.h>
#include <linux/interrupt.h>
#include <linux/poll.h>
#include <linux/tty_driver.h>

#if LINUX_VERSION_CODE < KERNEL_VERSION(5, 9, 0)
/* Before 5.9 a tasklet callback receives an unsigned long, so the setup macro passes the tasklet's
   own address as that number and kv8_from_tasklet casts it back before container_of. A callback
   declared with KV8_TASKLET_ARG builds on either side of the change. */
#define KV8_TASKLET_ARG unsigned long
#define kv8_tasklet_setup(t, fn) tasklet_init(t, fn, (unsigned long)(t))
#define kv8_from_tasklet(var, arg, field) container_of((struct tasklet_struct *)(arg), typeof(*var), field)
#else
#define KV8_TASKLET_ARG struct tasklet_struct *
#define kv8_tasklet_setup(t, fn) tasklet_setup(t, fn)
#define kv8_from_tasklet(var, arg, field) from_tasklet(var, arg, field)
#endif

#if LINUX_VERSION_CODE < KERNEL_VERSION(5, 14, 0)
/* The tty core's write_room operation returns unsigned int from 5.14 on, and the function pointer
   types must match. */
typedef int kv8_room_t;
#else
typedef unsigned int kv8_room_t;
#endif

#if LINUX_VERSION_CODE < KERNEL_VERSION(4, 16, 0)
typedef unsigned int kv8_poll_t;
#define KV8_POLL_RW (POLLIN | POLLRDNORM | POLLOUT | POLLWRNORM)
#define KV8_POLL_PRI (POLLPRI | POLLERR)
#else
typedef __poll_t kv8_poll_t;
#define KV8_POLL_RW (EPOLLIN | EPOLLRDNORM | EPOLLOUT | EPOLLWRNORM)
#define KV8_POLL_PRI (EPOLLPRI | EPOLLERR)
#endif

#if LINUX_VERSION_CODE < KERNEL_VERSION(6, 4, 0)
/* From 6.4 on, class_create takes only the name. */
#define kv8_class_create(name) class_create(THIS_MODULE, name)
#else
#define kv8_class_create(name) class_create(name)
#endif

#endif /* KV8_COMPAT_H */
