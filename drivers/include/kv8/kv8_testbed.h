/* SPDX-License-Identifier: GPL-2.0 */
/* The test bed's side of the channel wrapper (test-bed builds only). */
#ifndef KV8_TESTBED_H
#define KV8_TESTBED_H

#include <linux/mailbox_client.h>

struct mbox_chan *kv8_testbed_request_channel(struct mbox_client *cl, const char *name);

#endif /* KV8_TESTBED_H */
