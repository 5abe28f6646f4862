// SPDX-License-Identifier: GPL-2.0
/*
 * "/dev/ttyTU0": two byte rings in memory shared with the timing unit, one
 * each way, with a mailbox doorbell per direction.
 */
#include <linux/io.h>
#include <linux/jiffies.h>
#include <linux/mailbox_client.h>
#include <linux/mod_devicetable.h>
#include <linux/module.h>
#include <linux/platform_device.h>
#include <linux/spinlock.h>
#include <linux/timer.h>
#include <linux/tty.h>
#include <linux/tty_driver.h>
#include <linux/tty_flip.h>

#include "kv8/kv8_compat.h"
#include "kv8/kv8_mbox.h"
#include "kv8/kv8_ring.h"

// Carries bytes between a tty and two rings in shared memory. A write copies into the tx ring,
// publishes the new head and sends a doorbell; an incoming mailbox message schedules a tasklet
// that moves the rx ring into the tty's flip buffer. If the tx ring is full or the flip buffer
// takes no more, a one-shot timer wakes the writer or runs the tasklet again. port_ready gates
// both the tasklet and the timer: it is set once the port is registered and cleared first on
// teardown.
struct kv8_tu_ipc {
	struct device *dev;
	void __iomem *tx;	/* host produces, firmware consumes */
	void __iomem *rx;	/* firmware produces, host consumes */
	struct mbox_client cl_tx;
	struct mbox_client cl_rx;
	struct mbox_chan *ch_tx;
	struct mbox_chan *ch_rx;
	// Lives as long as the device because the mailbox queues a pointer to it, not its value.
	u32 doorbell;
	struct tty_driver *tty_drv;
	struct tty_port port;
	struct tasklet_struct rx_tasklet;
	/* tty writes may come from atomic context: no sleeping lock here */
	spinlock_t tx_lock;
	/* Retries what waits on the other side: room for a writer, bytes
	 * the tty could not take yet. The firmware signals neither.
	 */
	struct timer_list retry;
	// Set when a writer found too little room; cleared by the timer just before it wakes the tty.
	bool tx_waiting;
	bool rx_pending;
	bool port_ready;
};

// The extra jiffy guarantees a real delay: at 100 ticks per second 5 ms rounds up to one jiffy,
// which could end almost at once.
static unsigned long kv8_ipc_retry_delay(void)
{
	return msecs_to_jiffies(5) + 1;
}

// A pending timer is left alone, so frequent callers cannot keep pushing its expiry back.
static void kv8_ipc_retry_arm(struct kv8_tu_ipc *ipc)
{
	if (!timer_pending(&ipc->retry))
		mod_timer(&ipc->retry, jiffies + kv8_ipc_retry_delay());
}

// Takes what fits and returns that number, possibly 0; the caller keeps the rest. An empty ring
// accepts 8191 bytes of a 9000-byte write.
static int kv8_ipc_tty_write(struct tty_struct *tty, const u8 *buf, int count)
{
	struct kv8_tu_ipc *ipc = tty->driver_data;
	struct kv8_ring_plan p;
	unsigned long flags;
	u32 head, tail, n;

	if (count <= 0)
		return 0;
	spin_lock_irqsave(&ipc->tx_lock, flags);
	// The firmware may move its tail after this read, but that only adds room, so the plan can be
	// too small and never too large.
	tail = ioread32(ipc->tx + KV8_RING_OFF_TAIL);
	mb();
	head = ioread32(ipc->tx + KV8_RING_OFF_HEAD);
	/* Masked: a stray tail from the firmware must not aim the copy. */
	p = kv8_ring_put_plan(head, tail, (u32)count);
	n = kv8_ring_plan_len(p);
	// The second copy handles the wrap and is empty without one: 5 bytes at head 8190 go as 2 at
	// the end and 3 at offset 0.
	memcpy_toio(ipc->tx + KV8_RING_OFF_DATA + p.first_off, buf, p.first_len);
	memcpy_toio(ipc->tx + KV8_RING_OFF_DATA, buf + p.first_len, p.second_len);
	// The bytes must be in the ring before the head that announces them.
	mb();
	iowrite32(kv8_ring_advance(head, n), ipc->tx + KV8_RING_OFF_HEAD);
	if (n < (u32)count) {
		dev_warn_ratelimited(ipc->dev, "tx buffer overflow\n");
		WRITE_ONCE(ipc->tx_waiting, true);
		kv8_ipc_retry_arm(ipc);
	}
	// Sent after the head is stored, so the firmware finds the bytes when it looks. Without a tx
	// channel the bytes still go into the ring.
	if (n && ipc->ch_tx)
		mbox_send_message(ipc->ch_tx, &ipc->doorbell);
	spin_unlock_irqrestore(&ipc->tx_lock, flags);
	return n;
}

static kv8_room_t kv8_ipc_tty_write_room(struct tty_struct *tty)
{
	struct kv8_tu_ipc *ipc = tty->driver_data;
	u32 head, tail, room;

	tail = ioread32(ipc->tx + KV8_RING_OFF_TAIL);
	head = ioread32(ipc->tx + KV8_RING_OFF_HEAD);
	room = kv8_ring_room(kv8_ring_index(head), kv8_ring_index(tail));
	// A writer told there is no room sleeps until it is woken, and the firmware does not report
	// freed space, so the timer has to watch for it.
	if (!room) {
		WRITE_ONCE(ipc->tx_waiting, true);
		kv8_ipc_retry_arm(ipc);
	}
	return room;
}

static void kv8_ipc_rx_tasklet(KV8_TASKLET_ARG arg)
{
	struct kv8_tu_ipc *ipc = kv8_from_tasklet(ipc, arg, rx_tasklet);
	u32 head, tail, count, moved = 0;
	unsigned char *chars;
	int granted;

	// Until the port exists the bytes stay in the ring; probe schedules this once after setting
	// the flag.
	if (!READ_ONCE(ipc->port_ready))
		return;
	// One snapshot of the head sets the amount for this run, which keeps the loop finite while the
	// firmware goes on producing.
	head = kv8_ring_index(ioread32(ipc->rx + KV8_RING_OFF_HEAD));
	mb();
	tail = kv8_ring_index(ioread32(ipc->rx + KV8_RING_OFF_TAIL));
	count = kv8_ring_count(head, tail);
	// Each pass takes only the first contiguous piece, and a wrap is finished by the next: with
	// tail 8190 and head 3, the passes move 2 bytes and then 3.
	while (moved < count) {
		struct kv8_ring_plan p = kv8_ring_get_plan(head, tail, count - moved);

		/* Straight from shared memory into the flip buffer. */
		granted = tty_prepare_flip_string(&ipc->port, &chars, p.first_len);
		// The tty may grant less than asked. With nothing granted the remaining bytes stay in the
		// ring for the timer's retry.
		if (granted <= 0)
			break;
		memcpy_fromio(chars, ipc->rx + KV8_RING_OFF_DATA + p.first_off, granted);
		tail = kv8_ring_advance(tail, granted);
		moved += granted;
	}
	if (moved)
		tty_flip_buffer_push(&ipc->port);
	// The bytes must be copied out before the new tail lets the firmware overwrite their slots.
	mb();
	iowrite32(tail, ipc->rx + KV8_RING_OFF_TAIL);
	WRITE_ONCE(ipc->rx_pending, moved < count);
	if (moved < count)
		kv8_ipc_retry_arm(ipc);
}

static void kv8_ipc_retry_fn(struct timer_list *t)
{
	struct kv8_tu_ipc *ipc = from_timer(ipc, t, retry);
	bool again = false;

	/* Going away: neither the tasklet nor this timer may start again. */
	if (!READ_ONCE(ipc->port_ready))
		return;
	// No re-arming for this case: the tasklet arms the timer itself if bytes are still left.
	if (READ_ONCE(ipc->rx_pending))
		tasklet_schedule(&ipc->rx_tasklet);
	if (READ_ONCE(ipc->tx_waiting)) {
		u32 tail = ioread32(ipc->tx + KV8_RING_OFF_TAIL);
		u32 head = ioread32(ipc->tx + KV8_RING_OFF_HEAD);

		if (kv8_ring_room(kv8_ring_index(head), kv8_ring_index(tail))) {
			// Cleared before the wake-up, so a writer that fills the ring again at once can set it
			// without having it erased.
			WRITE_ONCE(ipc->tx_waiting, false);
			tty_port_tty_wakeup(&ipc->port);
		} else {
			again = true;
		}
	}
	if (again)
		kv8_ipc_retry_arm(ipc);
}

// Serves both channels. The message only signals that there is something to look at; doorbells
// that arrive while the tasklet is already scheduled merge into one run.
static void kv8_ipc_mbox_rx(struct mbox_client *cl, void *msg)
{
	struct kv8_tu_ipc *ipc = dev_get_drvdata(cl->dev);

	tasklet_schedule(&ipc->rx_tasklet);
}

static int kv8_ipc_tty_open(struct tty_struct *tty, struct file *filp)
{
	struct kv8_tu_ipc *ipc = container_of(tty->port, struct kv8_tu_ipc, port);

	// Set before the open can fail, because the tty core calls close after a failed open too and
	// close reads it.
	tty->driver_data = ipc;
	return tty_port_open(&ipc->port, tty, filp);
}

static void kv8_ipc_tty_close(struct tty_struct *tty, struct file *filp)
{
	struct kv8_tu_ipc *ipc = tty->driver_data;

	tty_port_close(&ipc->port, tty, filp);
}

static const struct tty_operations kv8_ipc_tty_ops = {
	.open = kv8_ipc_tty_open,
	.close = kv8_ipc_tty_close,
	.write = kv8_ipc_tty_write,
	.write_room = kv8_ipc_tty_write_room,
};

/* tty_port_open and close call through the port's operations. */
static const struct tty_port_operations kv8_ipc_port_ops = {};

static void __iomem *kv8_ipc_map(struct platform_device *pdev, unsigned int index)
{
	struct resource *res = platform_get_resource(pdev, IORESOURCE_MEM, index);
	void __iomem *base;

	// The region must hold the 12-byte header and the 8192 data bytes, 8204 in all.
	if (!res || resource_size(res) < KV8_RING_REGION) {
		dev_err(&pdev->dev, "memory region @ 0x%08llx too small to fit circular buffer\n",
			res ? (unsigned long long)res->start : 0ULL);
		return IOMEM_ERR_PTR(-EINVAL);
	}
	base = devm_ioremap_resource(&pdev->dev, res);
	if (!IS_ERR(base))
		dev_info(&pdev->dev, "allocated physical memory at %pa, size %lluK\n", &res->start,
			 (unsigned long long)resource_size(res) / 1024);
	return base;
}

static void kv8_ipc_free_channels(struct kv8_tu_ipc *ipc)
{
	if (ipc->ch_tx)
		mbox_free_channel(ipc->ch_tx);
	// In loopback both pointers name the same channel, which may be freed only once.
	if (ipc->ch_rx && ipc->ch_rx != ipc->ch_tx)
		mbox_free_channel(ipc->ch_rx);
	ipc->ch_tx = NULL;
	ipc->ch_rx = NULL;
}

static struct mbox_chan *kv8_ipc_channel(struct kv8_tu_ipc *ipc, struct mbox_client *cl,
					 const char *name)
{
	struct mbox_chan *ch;

	cl->dev = ipc->dev;
	cl->tx_block = false;
	cl->knows_txdone = false;
	cl->rx_callback = kv8_ipc_mbox_rx;
	ch = kv8_mbox_request(cl, name);
	if (IS_ERR_OR_NULL(ch)) {
		dev_warn(ipc->dev, "Failed to request %s channel\n", name);
		// NULL rather than an error, as probe can go on with just one channel.
		return NULL;
	}
	return ch;
}

static void kv8_ipc_ring_init(void __iomem *ring)
{
	// Zeroed indexes make the ring empty; the magic is written once they are.
	memset_io(ring, 0, KV8_RING_REGION);
	iowrite32(KV8_RING_MAGIC, ring + KV8_RING_OFF_MAGIC);
}

/*
 * The timer schedules the tasklet and the tasklet arms the timer; each checks
 * port_ready first. One started before the flag fell is waited for here,
 * and may leave the other armed once: hence the second del_timer_sync.
 */
static void kv8_ipc_quiesce(struct kv8_tu_ipc *ipc)
{
	WRITE_ONCE(ipc->port_ready, false);
	// Without channels no doorbell can schedule the tasklet again, so this comes before the waits
	// below.
	kv8_ipc_free_channels(ipc);
	del_timer_sync(&ipc->retry);
	tasklet_kill(&ipc->rx_tasklet);
	del_timer_sync(&ipc->retry);
}

static int kv8_tu_ipc_probe(struct platform_device *pdev)
{
	struct device *dev = &pdev->dev;
	struct tty_driver *drv;
	struct kv8_tu_ipc *ipc;
	struct device *tty_dev;
	int ret;

	ipc = devm_kzalloc(dev, sizeof(*ipc), GFP_KERNEL);
	if (!ipc)
		return -ENOMEM;
	ipc->dev = dev;
	// The lock, timer, tasklet and driver data must be ready before a channel is requested, since
	// its callback uses the last two.
	spin_lock_init(&ipc->tx_lock);
	timer_setup(&ipc->retry, kv8_ipc_retry_fn, 0);
	kv8_tasklet_setup(&ipc->rx_tasklet, kv8_ipc_rx_tasklet);
	platform_set_drvdata(pdev, ipc);

	ipc->tx = kv8_ipc_map(pdev, 0);
	if (IS_ERR(ipc->tx))
		return PTR_ERR(ipc->tx);
	ipc->rx = kv8_ipc_map(pdev, 1);
	if (IS_ERR(ipc->rx))
		return PTR_ERR(ipc->rx);

	ipc->ch_tx = kv8_ipc_channel(ipc, &ipc->cl_tx, "tx");
	ipc->ch_rx = kv8_ipc_channel(ipc, &ipc->cl_rx, "rx");
	// Only the lack of both channels defers the probe. With rx alone, writes fill the ring without
	// a doorbell; with tx alone, that channel serves both directions.
	if (!ipc->ch_tx && !ipc->ch_rx)
		return -EPROBE_DEFER;
	if (!ipc->ch_rx) {
		dev_info(dev, "No rx channel, setting loopback\n");
		ipc->ch_rx = ipc->ch_tx;
	}
	ipc->doorbell = 1;

	// Comes after the deferral check, so a deferred probe leaves the shared memory untouched.
	kv8_ipc_ring_init(ipc->tx);
	kv8_ipc_ring_init(ipc->rx);

	drv = tty_alloc_driver(1, TTY_DRIVER_REAL_RAW | TTY_DRIVER_DYNAMIC_DEV);
	if (IS_ERR(drv)) {
		ret = PTR_ERR(drv);
		goto quiesce;
	}
	drv->driver_name = "kv8_tu_ipc";
	drv->name = "ttyTU";
	drv->major = 0;
	drv->minor_start = 0;
	drv->type = TTY_DRIVER_TYPE_SERIAL;
	drv->subtype = SERIAL_TYPE_NORMAL;
	// The standard settings are copied for their control characters and then stripped of their
	// flags, so bytes pass without echo or newline translation.
	drv->init_termios = tty_std_termios;
	drv->init_termios.c_iflag = 0;
	drv->init_termios.c_oflag = 0;
	drv->init_termios.c_cflag = 0;
	drv->init_termios.c_lflag = 0;
	tty_set_operations(drv, &kv8_ipc_tty_ops);
	ret = tty_register_driver(drv);
	if (ret) {
		dev_err(dev, "Unable to register tty driver, %d\n", ret);
		goto put_driver;
	}
	ipc->tty_drv = drv;
	tty_port_init(&ipc->port);
	ipc->port.ops = &kv8_ipc_port_ops;
	tty_dev = tty_port_register_device(&ipc->port, drv, 0, dev);
	if (IS_ERR(tty_dev)) {
		ret = PTR_ERR(tty_dev);
		goto unregister;
	}
	/* Bytes that came before the port existed are still in the ring. */
	WRITE_ONCE(ipc->port_ready, true);
	tasklet_schedule(&ipc->rx_tasklet);
	dev_info(dev, "registered\n");
	return 0;

// The port goes before the driver reference, and kv8_ipc_quiesce ends each of these paths, as the
// channels are already live.
unregister:
	tty_port_destroy(&ipc->port);
	tty_unregister_driver(drv);
put_driver:
	tty_driver_kref_put(drv);
quiesce:
	kv8_ipc_quiesce(ipc);
	return ret;
}

static int kv8_tu_ipc_remove(struct platform_device *pdev)
{
	struct kv8_tu_ipc *ipc = platform_get_drvdata(pdev);

	/* No callback, timer or tasklet may run into a port being torn down. */
	kv8_ipc_quiesce(ipc);
	// The device node goes first, then the driver, and the last reference is dropped only when
	// nothing here uses the driver any more.
	tty_unregister_device(ipc->tty_drv, 0);
	tty_unregister_driver(ipc->tty_drv);
	tty_port_destroy(&ipc->port);
	tty_driver_kref_put(ipc->tty_drv);
	return 0;
}

static const struct of_device_id kv8_tu_ipc_of_match[] = {
	{ .compatible = "veltrona,kv8-ipc-tty" },
	{ }
};
MODULE_DEVICE_TABLE(of, kv8_tu_ipc_of_match);

static struct platform_driver kv8_tu_ipc_driver = {
	.probe = kv8_tu_ipc_probe,
	.remove = kv8_tu_ipc_remove,
	.driver = {
		.name = "kv8_tu_ipc",
		.of_match_table = kv8_tu_ipc_of_match,
		/* An open tty holds the state: no unbind by hand. */
		.suppress_bind_attrs = true,
	},
};
module_platform_driver(kv8_tu_ipc_driver);

MODULE_LICENSE("GPL v2");
MODULE_DESCRIPTION("KV8 timing unit IPC via IMX mailbox");
MODULE_ALIAS("platform:kv8_tu_ipc");
