/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Where the drivers get their mailbox channels: by name from the device's
 * mailbox list on the board, from the test bed's software controller in a
 * test-bed build (the test machine has no device tree to name them).
 */
#ifndef KV8_MBOX_H
#define KV8_MBOX_H

#include <linux/mailbox_client.h>

#ifdef KV8_TESTBED
#include "kv8_testbed.h"
static inline struct mbox_chan *kv8_mbox_request(struct mbox_client *cl, const char *name)
{
	return kv8_testbed_request_channel(cl, name);
}
#else
static inline struct mbox_chan *kv8_mbox_request(struct mbox_client *cl, const char *name)
{
	return mbox_request_channel_byname(cl, name);
}
#endif

#endif /* KV8_MBOX_H */
