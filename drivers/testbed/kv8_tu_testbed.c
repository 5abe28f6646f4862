// SPDX-License-Identifier: GPL-2.0
/*
 * Test bed for the timing unit drivers on a machine without the timing
 * unit: platform devices named like the drivers with their memory in a
 * carved-out region, a software mailbox controller with the seven channels,
 * and a firmware that answers requests, produces ticks and moves bytes.
 * Its knobs and counters are in debugfs under "kv8_tu_testbed".
 */
#include <linux/debugfs.h>
#include <linux/hrtimer.h>
#include <linux/io.h>
#include <linux/jiffies.h>
#include <linux/kprobes.h>
#include <linux/ktime.h>
#include <linux/mailbox_client.h>
#include <linux/mailbox_controller.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/platform_device.h>
#include <linux/ratelimit.h>
#include <linux/seq_file.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/sysfs.h>
#include <linux/uaccess.h>
#include <linux/workqueue.h>

#include "kv8/kv8_cfg.h"
#include "kv8/kv8_compat.h"
#include "kv8/kv8_ring.h"
#include "kv8_testbed.h"

static unsigned long carve_base = 0x8000000;
module_param(carve_base, ulong, 0444);
MODULE_PARM_DESC(carve_base, "Physical start of the carved-out memory (memmap=)");
static unsigned int cfg_size = 1024;
module_param(cfg_size, uint, 0444);
MODULE_PARM_DESC(cfg_size, "Length of the configuration block region");
static unsigned int tx_size = KV8_RING_REGION;
module_param(tx_size, uint, 0444);
MODULE_PARM_DESC(tx_size, "Length of the transmit ring region");
static unsigned int rx_size = KV8_RING_REGION;
module_param(rx_size, uint, 0444);
MODULE_PARM_DESC(rx_size, "Length of the receive ring region");
static char *withhold = "";
module_param(withhold, charp, 0444);
MODULE_PARM_DESC(withhold, "Comma-separated channels not handed out until released");

#define TB_CFG_OFF 0x0
#define TB_CFG_MAX 0x1000
#define TB_TX_OFF 0x1000
#define TB_RX_OFF 0x4000
#define TB_RING_MAX 0x3000

enum { TB_REQ, TB_ACK, TB_TICK_REQ, TB_TICK_ACK, TB_TX, TB_RX, TB_TICK, TB_CHANS };
static const char *const tb_names[TB_CHANS] = {
	"req", "ack", "tick_req", "tick_ack", "tx", "rx", "tick_1khz",
};

/*
 * ACK_HOLD (tick answers only): the answer to one request is written at once
 * but its acknowledgement waits for the next request; that one is answered
 * a jiffy later. So the held acknowledgement comes while the next read waits.
 */
enum { ACK_NOW, ACK_LATE, ACK_NEVER, ACK_HOLD };
enum { IPC_HOLD, IPC_ECHO, IPC_SINK };

struct kv8_tb {
	struct platform_device *self;
	struct platform_device *cfg_dev, *ipc_dev, *timer_dev;
	struct mbox_controller mbox;
	struct mbox_chan chans[TB_CHANS];
	bool withheld[TB_CHANS];
	bool open[TB_CHANS];
	void __iomem *cfg, *tx, *rx;
	struct mutex deliver;	/* process-context messages vs. channel release */
	struct hrtimer tick_timer;
	struct delayed_work ack_work;
	spinlock_t ack_lock;	/* late acknowledgements still to send */
	unsigned long ack_due[8];
	unsigned int ack_n;
	struct delayed_work ipc_work;
	struct delayed_work tick_work;	/* the answer after a held one */
	bool tick_held;
	u8 *bounce;
	struct dentry *dbg;
	struct mutex squat_lock;	/* the class taken before a driver could */
	struct class *squat;
	char squat_name[32];	/* the class keeps a pointer to its name */
	/* knobs */
	u32 ack_mode, ack_delay_ms, tick_ack_mode, ticks_on, ipc_mode;
	u32 timinp_lines, brightness_ctrl, led_total_current, led_over_current_cnt;
	u32 version_len;	/* non-zero: a version of that many letters, no NUL */
	/* counters */
	u32 last_req, req_count, tick_reqs, tick_acks, tx_doorbells;
	u32 late_acks;	/* late acknowledgements sent */
	u64 last_tick;	/* the count last written for a tick request */
	u32 attrs_at_free;	/* configuration channels freed under live attributes */
	u64 ticks_sent, tx_consumed, rx_produced;
	u64 rx_flood;	/* bytes still to produce on the receive ring */
	/* the timer driver's watchdog messages the rate limit let through */
	struct kretprobe wdg_probe;
	bool wdg_probed;
	spinlock_t wdg_lock;	/* the records below */
	struct { unsigned long begin, at; } wdg[64];
	unsigned int wdg_n, wdg_over;
};

static struct kv8_tb *tb;

static struct platform_device *tb_owner(int idx)
{
	if (idx <= TB_TICK_ACK)
		return tb->cfg_dev;
	if (idx <= TB_RX)
		return tb->ipc_dev;
	return tb->timer_dev;
}

static int tb_find(const char *name, size_t len)
{
	int i;

	for (i = 0; i < TB_CHANS; i++)
		if (strlen(tb_names[i]) == len && !strncmp(tb_names[i], name, len))
			return i;
	return -1;
}

/* Binds a client the way the framework does for a channel named on the device. */
struct mbox_chan *kv8_testbed_request_channel(struct mbox_client *cl, const char *name)
{
	struct mbox_chan *chan;
	unsigned long flags;
	int i;

	if (!tb)
		return ERR_PTR(-EPROBE_DEFER);
	i = tb_find(name, strlen(name));
	if (i < 0)
		return ERR_PTR(-ENODEV);
	if (READ_ONCE(tb->withheld[i]))
		return ERR_PTR(-EPROBE_DEFER);
	chan = &tb->chans[i];
	if (chan->cl || !try_module_get(THIS_MODULE))
		return ERR_PTR(-EBUSY);
	spin_lock_irqsave(&chan->lock, flags);
	chan->msg_free = 0;
	chan->msg_count = 0;
	chan->active_req = NULL;
	chan->cl = cl;
	init_completion(&chan->tx_complete);
	spin_unlock_irqrestore(&chan->lock, flags);
	WRITE_ONCE(tb->open[i], true);
	/* The firmware ticks already: the first one may beat the request's return. */
	if (i == TB_TICK && READ_ONCE(tb->ticks_on)) {
		tb->ticks_sent++;
		mbox_chan_received_data(chan, NULL);
	}
	return chan;
}
EXPORT_SYMBOL_GPL(kv8_testbed_request_channel);

static void tb_deliver(int idx)
{
	if (READ_ONCE(tb->open[idx]))
		mbox_chan_received_data(&tb->chans[idx], NULL);
	/* Counted once given: a test waits for an answer's delivery, not a time. */
	if (idx == TB_TICK_ACK)
		WRITE_ONCE(tb->tick_acks, tb->tick_acks + 1);
}

static void tb_cfg_w32(u32 off, u32 value)
{
	if (off + 4 <= cfg_size)
		iowrite32(value, tb->cfg + off);
}

/* Sends every late acknowledgement that is due, each in its turn. */
static void tb_ack_work_fn(struct work_struct *work)
{
	unsigned int i, kept = 0, due = 0;
	unsigned long next = 0, flags;

	spin_lock_irqsave(&tb->ack_lock, flags);
	for (i = 0; i < tb->ack_n; i++) {
		if (time_after_eq(jiffies, tb->ack_due[i])) {
			due++;
			continue;
		}
		if (!kept || time_before(tb->ack_due[i], next))
			next = tb->ack_due[i];
		tb->ack_due[kept++] = tb->ack_due[i];
	}
	tb->ack_n = kept;
	spin_unlock_irqrestore(&tb->ack_lock, flags);
	mutex_lock(&tb->deliver);
	while (due--) {
		tb_deliver(TB_ACK);
		tb->late_acks++;
	}
	mutex_unlock(&tb->deliver);
	if (kept)
		queue_delayed_work(system_wq, &tb->ack_work, next - jiffies);
}

/*
 * A late answer comes after its delay, or when the next request comes,
 * whichever is first: the one after it meets it however the machine runs.
 */
static void tb_ack_late(void)
{
	unsigned long delay = msecs_to_jiffies(READ_ONCE(tb->ack_delay_ms)), flags;
	unsigned int i;
	bool earlier;

	spin_lock_irqsave(&tb->ack_lock, flags);
	earlier = tb->ack_n > 0;
	for (i = 0; i < tb->ack_n; i++)
		tb->ack_due[i] = jiffies;
	if (tb->ack_n < ARRAY_SIZE(tb->ack_due))
		tb->ack_due[tb->ack_n++] = jiffies + delay;
	spin_unlock_irqrestore(&tb->ack_lock, flags);
	if (earlier)
		mod_delayed_work(system_wq, &tb->ack_work, 0);
	else
		/* An earlier pending run stays: it re-arms for the later ones. */
		queue_delayed_work(system_wq, &tb->ack_work, delay);
}

/*
 * A firmware that answers "version" with len letters (a to z, over again)
 * and no NUL, running over "ready" and whatever follows, up to the block's end.
 */
static void tb_version_unterminated(u32 len)
{
	u32 i;

	for (i = 0; i < len && KV8_CFG_SHARED_WORD + i < cfg_size; i++)
		iowrite8('a' + i % 26, tb->cfg + KV8_CFG_SHARED_WORD + i);
}

static void tb_firmware_req(u32 code)
{
	static const char version[] = "tb-1.0.0";

	WRITE_ONCE(tb->last_req, code);
	tb->req_count++;
	switch (code) {
	case KV8_REQ_VERSION:
		if (READ_ONCE(tb->version_len)) {
			tb_version_unterminated(READ_ONCE(tb->version_len));
			break;
		}
		if (KV8_CFG_SHARED_WORD + sizeof(version) <= cfg_size)
			memcpy_toio(tb->cfg + KV8_CFG_SHARED_WORD, version, sizeof(version));
		tb_cfg_w32(124, 1);
		break;
	case KV8_REQ_TIMINP:
		tb_cfg_w32(KV8_CFG_SHARED_WORD, tb->timinp_lines);
		break;
	case KV8_REQ_BRIGHTNESS_CTRL:
		tb_cfg_w32(KV8_CFG_SHARED_WORD, tb->brightness_ctrl);
		break;
	case KV8_REQ_LED_CURRENT:
		tb_cfg_w32(KV8_CFG_SHARED_WORD, tb->led_total_current);
		tb_cfg_w32(64, tb->led_over_current_cnt);
		break;
	default:
		break;
	}
	switch (READ_ONCE(tb->ack_mode)) {
	case ACK_NOW:
		tb_deliver(TB_ACK);
		break;
	case ACK_LATE:
		tb_ack_late();
		break;
	default:
		break;
	}
}

static void tb_tick_write(void)
{
	u64 ticks = div_u64(ktime_get_ns(), 20000);
	u32 i;

	if (KV8_CFG_TICKS + 8 <= cfg_size)
		for (i = 0; i < 8; i++)
			iowrite8((u8)(ticks >> (8 * i)), tb->cfg + KV8_CFG_TICKS + i);
	WRITE_ONCE(tb->last_tick, ticks);
}

static void tb_tick_work_fn(struct work_struct *work)
{
	mutex_lock(&tb->deliver);
	tb_tick_write();
	tb_deliver(TB_TICK_ACK);
	mutex_unlock(&tb->deliver);
}

/* Requests come one at a time: under the "tick_req" channel's lock. */
static void tb_firmware_tick_req(void)
{
	tb->tick_reqs++;
	switch (READ_ONCE(tb->tick_ack_mode)) {
	case ACK_NEVER:
		tb->tick_held = false;
		tb_tick_write();
		break;
	case ACK_HOLD:
		if (!tb->tick_held) {
			tb_tick_write();
			tb->tick_held = true;
			break;
		}
		tb->tick_held = false;
		tb_deliver(TB_TICK_ACK);
		queue_delayed_work(system_wq, &tb->tick_work, 1);
		break;
	default:
		tb->tick_held = false;
		tb_tick_write();
		tb_deliver(TB_TICK_ACK);
		break;
	}
}

/* The firmware's receive doorbell; on "tx" when the host has no "rx". */
static void tb_ring_rx(void)
{
	if (READ_ONCE(tb->open[TB_RX]))
		tb_deliver(TB_RX);
	else
		tb_deliver(TB_TX);
}

/* With tb->deliver held: appends to the receive ring what fits. */
static u32 tb_rx_put(const u8 *buf, u32 len)
{
	u32 head, tail;
	struct kv8_ring_plan p;

	if (ioread32(tb->rx + KV8_RING_OFF_MAGIC) != KV8_RING_MAGIC)
		return 0;
	tail = ioread32(tb->rx + KV8_RING_OFF_TAIL);
	mb();
	head = ioread32(tb->rx + KV8_RING_OFF_HEAD);
	p = kv8_ring_put_plan(head, tail, len);
	memcpy_toio(tb->rx + KV8_RING_OFF_DATA + p.first_off, buf, p.first_len);
	memcpy_toio(tb->rx + KV8_RING_OFF_DATA, buf + p.first_len, p.second_len);
	mb();
	iowrite32(kv8_ring_advance(head, kv8_ring_plan_len(p)), tb->rx + KV8_RING_OFF_HEAD);
	tb->rx_produced += kv8_ring_plan_len(p);
	return kv8_ring_plan_len(p);
}

static void tb_ipc_work_fn(struct work_struct *work)
{
	u32 head, tail, n, moved;
	struct kv8_ring_plan p;
	u32 mode = READ_ONCE(tb->ipc_mode);
	bool busy = false;

	mutex_lock(&tb->deliver);
	if (tb->rx_flood) {
		u32 want = (u32)min_t(u64, tb->rx_flood, KV8_RING_SIZE - 1);

		/* A counting pattern, so a reader can check what it got. */
		for (n = 0; n < want; n++)
			tb->bounce[n] = (u8)(tb->rx_produced + n);
		moved = tb_rx_put(tb->bounce, want);
		tb->rx_flood -= moved;
		if (moved) {
			tb_ring_rx();
			busy = true;
		}
	}
	if (mode == IPC_HOLD || ioread32(tb->tx + KV8_RING_OFF_MAGIC) != KV8_RING_MAGIC)
		goto out;
	head = ioread32(tb->tx + KV8_RING_OFF_HEAD);
	mb();
	tail = ioread32(tb->tx + KV8_RING_OFF_TAIL);
	p = kv8_ring_get_plan(head, tail, KV8_RING_SIZE);
	n = kv8_ring_plan_len(p);
	if (!n)
		goto out;
	memcpy_fromio(tb->bounce, tb->tx + KV8_RING_OFF_DATA + p.first_off, p.first_len);
	memcpy_fromio(tb->bounce + p.first_len, tb->tx + KV8_RING_OFF_DATA, p.second_len);
	moved = mode == IPC_ECHO ? tb_rx_put(tb->bounce, n) : n;
	mb();
	iowrite32(kv8_ring_advance(tail, moved), tb->tx + KV8_RING_OFF_TAIL);
	tb->tx_consumed += moved;
	busy |= moved != 0;
	if (mode == IPC_ECHO && moved)
		tb_ring_rx();
out:
	mutex_unlock(&tb->deliver);
	/* Keeps looking: the host rings only when it adds bytes. Right away
	 * while bytes are moving, as a firmware polling its ring would.
	 */
	mod_delayed_work(system_wq, &tb->ipc_work, busy ? 0 : 1);
}

static enum hrtimer_restart tb_tick_fn(struct hrtimer *t)
{
	hrtimer_forward_now(t, ms_to_ktime(1));
	if (READ_ONCE(tb->ticks_on) && READ_ONCE(tb->open[TB_TICK])) {
		tb->ticks_sent++;
		mbox_chan_received_data(&tb->chans[TB_TICK], NULL);
	}
	return HRTIMER_RESTART;
}

static int tb_send_data(struct mbox_chan *chan, void *data)
{
	switch (chan - tb->chans) {
	case TB_REQ:
		tb_firmware_req(data ? *(u32 *)data : 0);
		return 0;
	case TB_TICK_REQ:
		tb_firmware_tick_req();
		return 0;
	case TB_TX:
		tb->tx_doorbells++;
		mod_delayed_work(system_wq, &tb->ipc_work, 0);
		return 0;
	default:
		return -EINVAL;	/* firmware-to-host channels carry nothing the other way */
	}
}

static bool tb_last_tx_done(struct mbox_chan *chan)
{
	return true;
}

/* After this no message reaches the channel's departing client. */
static void tb_shutdown(struct mbox_chan *chan)
{
	int idx = chan - tb->chans;

	if (idx == TB_TICK) {
		WRITE_ONCE(tb->open[idx], false);
		hrtimer_cancel(&tb->tick_timer);
		hrtimer_start(&tb->tick_timer, ms_to_ktime(1), HRTIMER_MODE_REL);
		return;
	}
	/* An attribute call could still reach a channel freed now. */
	if (idx <= TB_TICK_ACK) {
		struct kernfs_node *kn = sysfs_get_dirent(tb->cfg_dev->dev.kobj.sd, "config");

		if (kn) {
			tb->attrs_at_free++;
			sysfs_put(kn);
		}
	}
	mutex_lock(&tb->deliver);
	WRITE_ONCE(tb->open[idx], false);
	mutex_unlock(&tb->deliver);
}

static const struct mbox_chan_ops tb_ops = {
	.send_data = tb_send_data,
	.last_tx_done = tb_last_tx_done,
	.shutdown = tb_shutdown,
};

static ssize_t tb_inject_write(struct file *file, const char __user *ubuf, size_t count,
			       loff_t *ppos)
{
	u8 *buf;
	u32 n;

	if (count > KV8_RING_SIZE - 1)
		count = KV8_RING_SIZE - 1;
	buf = memdup_user(ubuf, count);
	if (IS_ERR(buf))
		return PTR_ERR(buf);
	mutex_lock(&tb->deliver);
	n = tb_rx_put(buf, count);
	if (n)
		tb_ring_rx();
	mutex_unlock(&tb->deliver);
	kfree(buf);
	return n ? n : -EAGAIN;
}

static const struct file_operations tb_inject_fops = {
	.owner = THIS_MODULE,
	.write = tb_inject_write,
};

static ssize_t tb_release_write(struct file *file, const char __user *ubuf, size_t count,
				loff_t *ppos)
{
	char name[16] = "";
	size_t len = min(count, sizeof(name) - 1);
	int idx, ret;

	if (copy_from_user(name, ubuf, len))
		return -EFAULT;
	while (len && (name[len - 1] == '\n' || name[len - 1] == ' '))
		len--;
	idx = tb_find(name, len);
	if (idx < 0)
		return -EINVAL;
	WRITE_ONCE(tb->withheld[idx], false);
	/* As when a missing controller turns up: the deferred probe is retried. */
	ret = device_reprobe(&tb_owner(idx)->dev);
	return ret ? ret : (ssize_t)count;
}

static const struct file_operations tb_release_fops = {
	.owner = THIS_MODULE,
	.write = tb_release_write,
};

/*
 * "squat_class": a class of the name written exists before a driver asks
 * for it, so that driver's probe fails there; an empty line drops it.
 */
static ssize_t tb_squat_write(struct file *file, const char __user *ubuf, size_t count,
			      loff_t *ppos)
{
	char name[32] = "";
	size_t len = min(count, sizeof(name) - 1);
	struct class *cls = NULL;

	if (copy_from_user(name, ubuf, len))
		return -EFAULT;
	while (len && (name[len - 1] == '\n' || name[len - 1] == ' '))
		name[--len] = 0;
	mutex_lock(&tb->squat_lock);
	if (tb->squat)
		class_destroy(tb->squat);
	tb->squat = NULL;
	if (len) {
		memcpy(tb->squat_name, name, sizeof(name));
		cls = kv8_class_create(tb->squat_name);
		if (!IS_ERR(cls))
			tb->squat = cls;
	}
	mutex_unlock(&tb->squat_lock);
	return IS_ERR(cls) ? PTR_ERR(cls) : (ssize_t)count;
}

static const struct file_operations tb_squat_fops = {
	.owner = THIS_MODULE,
	.write = tb_squat_write,
};

/*
 * A firmware that scribbles over an index the host owns: the value written
 * to "stray_rx_tail" or "stray_tx_head" lands in that word as it is, and
 * the host is rung.
 */
static ssize_t tb_stray_write(struct file *file, const char __user *ubuf, size_t count,
			      loff_t *ppos)
{
	bool rx = file->private_data == (void __force *)tb->rx;
	u32 value;
	int ret;

	ret = kstrtou32_from_user(ubuf, count, 0, &value);
	if (ret)
		return ret;
	mutex_lock(&tb->deliver);
	if (rx) {
		iowrite32(value, tb->rx + KV8_RING_OFF_TAIL);
		tb_ring_rx();
	} else {
		iowrite32(value, tb->tx + KV8_RING_OFF_HEAD);
	}
	mutex_unlock(&tb->deliver);
	return count;
}

static const struct file_operations tb_stray_fops = {
	.owner = THIS_MODULE,
	.open = simple_open,
	.write = tb_stray_write,
};

/*
 * "wdg_log": one line "BEGIN AT" for each watchdog message of the timer
 * driver that its rate limit let through, in jiffies: the jiffy the limit's
 * window began at, from the limit's own state, and the jiffy of the message.
 * The log's time stamps are no measure of that window: on a starved virtual
 * CPU they part from jiffies. Any write empties the log.
 */
static int tb_wdg_entry(struct kretprobe_instance *ri, struct pt_regs *regs)
{
	const char *func = (const char *)regs_get_kernel_argument(regs, 1);

	if (!func || strcmp(func, "tu_timerirq_wdg_timer_cb"))
		return 1;
	*(struct ratelimit_state **)ri->data =
		(struct ratelimit_state *)regs_get_kernel_argument(regs, 0);
	return 0;
}

static int tb_wdg_ret(struct kretprobe_instance *ri, struct pt_regs *regs)
{
	struct ratelimit_state *rs = *(struct ratelimit_state **)ri->data;
	unsigned long flags;

	if (!regs_return_value(regs))
		return 0;
	spin_lock_irqsave(&tb->wdg_lock, flags);
	if (tb->wdg_n < ARRAY_SIZE(tb->wdg)) {
		tb->wdg[tb->wdg_n].begin = READ_ONCE(rs->begin);
		tb->wdg[tb->wdg_n].at = jiffies;
		tb->wdg_n++;
	} else {
		tb->wdg_over++;
	}
	spin_unlock_irqrestore(&tb->wdg_lock, flags);
	return 0;
}

static int tb_wdg_show(struct seq_file *m, void *v)
{
	unsigned long flags;
	unsigned int i;

	if (!tb->wdg_probed) {
		seq_puts(m, "unprobed\n");
		return 0;
	}
	spin_lock_irqsave(&tb->wdg_lock, flags);
	/* Signed, so that a shell can take differences across the wrap. */
	for (i = 0; i < tb->wdg_n; i++)
		seq_printf(m, "%ld %ld\n", (long)tb->wdg[i].begin, (long)tb->wdg[i].at);
	if (tb->wdg_over)
		seq_printf(m, "overflow %u\n", tb->wdg_over);
	spin_unlock_irqrestore(&tb->wdg_lock, flags);
	if (tb->wdg_probe.nmissed)
		seq_printf(m, "missed %d\n", tb->wdg_probe.nmissed);
	return 0;
}

static int tb_wdg_open(struct inode *inode, struct file *file)
{
	return single_open(file, tb_wdg_show, NULL);
}

static ssize_t tb_wdg_write(struct file *file, const char __user *ubuf, size_t count,
			    loff_t *ppos)
{
	unsigned long flags;

	spin_lock_irqsave(&tb->wdg_lock, flags);
	tb->wdg_n = 0;
	tb->wdg_over = 0;
	spin_unlock_irqrestore(&tb->wdg_lock, flags);
	return count;
}

static const struct file_operations tb_wdg_fops = {
	.owner = THIS_MODULE,
	.open = tb_wdg_open,
	.read = seq_read,
	.llseek = seq_lseek,
	.release = single_release,
	.write = tb_wdg_write,
};

static void tb_wdg_probe(void)
{
	spin_lock_init(&tb->wdg_lock);
	tb->wdg_probe.kp.symbol_name = "___ratelimit";
	tb->wdg_probe.entry_handler = tb_wdg_entry;
	tb->wdg_probe.handler = tb_wdg_ret;
	tb->wdg_probe.data_size = sizeof(struct ratelimit_state *);
	tb->wdg_probed = !register_kretprobe(&tb->wdg_probe);
	if (!tb->wdg_probed)
		pr_warn("kv8_tu_testbed: no probe on the rate limit\n");
}

/* "ring_bytes": "TX RX", the bytes waiting in each ring for its reader. */
static u32 tb_ring_waiting(void __iomem *ring)
{
	if (ioread32(ring + KV8_RING_OFF_MAGIC) != KV8_RING_MAGIC)
		return 0;
	return kv8_ring_count(ioread32(ring + KV8_RING_OFF_HEAD), ioread32(ring + KV8_RING_OFF_TAIL));
}

static ssize_t tb_ring_bytes_read(struct file *file, char __user *ubuf, size_t count, loff_t *ppos)
{
	char text[24];
	int n;

	mutex_lock(&tb->deliver);
	n = scnprintf(text, sizeof(text), "%u %u\n", tb_ring_waiting(tb->tx), tb_ring_waiting(tb->rx));
	mutex_unlock(&tb->deliver);
	return simple_read_from_buffer(ubuf, count, ppos, text, n);
}

static const struct file_operations tb_ring_bytes_fops = {
	.owner = THIS_MODULE,
	.read = tb_ring_bytes_read,
	.llseek = default_llseek,
};

static void tb_debugfs(void)
{
	struct dentry *d = debugfs_create_dir("kv8_tu_testbed", NULL);

	tb->dbg = d;
	debugfs_create_u32("ack_mode", 0644, d, &tb->ack_mode);
	debugfs_create_u32("ack_delay_ms", 0644, d, &tb->ack_delay_ms);
	debugfs_create_u32("tick_ack_mode", 0644, d, &tb->tick_ack_mode);
	debugfs_create_u32("ticks_on", 0644, d, &tb->ticks_on);
	debugfs_create_u32("ipc_mode", 0644, d, &tb->ipc_mode);
	debugfs_create_u32("timinp_lines", 0644, d, &tb->timinp_lines);
	debugfs_create_u32("brightness_ctrl", 0644, d, &tb->brightness_ctrl);
	debugfs_create_u32("led_total_current", 0644, d, &tb->led_total_current);
	debugfs_create_u32("led_over_current_cnt", 0644, d, &tb->led_over_current_cnt);
	debugfs_create_u32("version_len", 0644, d, &tb->version_len);
	debugfs_create_x32("last_req", 0444, d, &tb->last_req);
	debugfs_create_u32("req_count", 0444, d, &tb->req_count);
	debugfs_create_u32("tick_reqs", 0444, d, &tb->tick_reqs);
	debugfs_create_u32("tick_acks", 0444, d, &tb->tick_acks);
	debugfs_create_u64("last_tick", 0444, d, &tb->last_tick);
	debugfs_create_u32("attrs_at_free", 0444, d, &tb->attrs_at_free);
	debugfs_create_u32("tx_doorbells", 0444, d, &tb->tx_doorbells);
	debugfs_create_u32("late_acks", 0444, d, &tb->late_acks);
	debugfs_create_u64("ticks_sent", 0444, d, &tb->ticks_sent);
	debugfs_create_u64("tx_consumed", 0444, d, &tb->tx_consumed);
	debugfs_create_u64("rx_produced", 0444, d, &tb->rx_produced);
	debugfs_create_u64("rx_flood", 0644, d, &tb->rx_flood);
	debugfs_create_file("inject", 0200, d, NULL, &tb_inject_fops);
	debugfs_create_file("release", 0200, d, NULL, &tb_release_fops);
	debugfs_create_file("squat_class", 0200, d, NULL, &tb_squat_fops);
	debugfs_create_file("wdg_log", 0600, d, NULL, &tb_wdg_fops);
	debugfs_create_file("ring_bytes", 0400, d, NULL, &tb_ring_bytes_fops);
	debugfs_create_file("stray_rx_tail", 0200, d, (void __force *)tb->rx, &tb_stray_fops);
	debugfs_create_file("stray_tx_head", 0200, d, (void __force *)tb->tx, &tb_stray_fops);
}

static struct platform_device *tb_child(const char *name, const struct resource *res,
					unsigned int num_res)
{
	struct platform_device_info info = {
		.parent = &tb->self->dev,
		.name = name,
		.id = PLATFORM_DEVID_NONE,
		.res = res,
		.num_res = num_res,
	};

	return platform_device_register_full(&info);
}

static void tb_children_del(void)
{
	if (!IS_ERR_OR_NULL(tb->timer_dev))
		platform_device_unregister(tb->timer_dev);
	if (!IS_ERR_OR_NULL(tb->ipc_dev))
		platform_device_unregister(tb->ipc_dev);
	if (!IS_ERR_OR_NULL(tb->cfg_dev))
		platform_device_unregister(tb->cfg_dev);
	tb->timer_dev = tb->ipc_dev = tb->cfg_dev = NULL;
}

static int tb_probe(struct platform_device *pdev)
{
	struct resource cfg_res = DEFINE_RES_MEM(carve_base + TB_CFG_OFF, cfg_size);
	struct resource ipc_res[2] = {
		DEFINE_RES_MEM(carve_base + TB_TX_OFF, tx_size),
		DEFINE_RES_MEM(carve_base + TB_RX_OFF, rx_size),
	};
	int ret;

	tb->self = pdev;
	tb->mbox.dev = &pdev->dev;
	tb->mbox.ops = &tb_ops;
	tb->mbox.chans = tb->chans;
	tb->mbox.num_chans = TB_CHANS;
	tb->mbox.txdone_poll = true;
	tb->mbox.txpoll_period = 1;
	ret = devm_mbox_controller_register(&pdev->dev, &tb->mbox);
	if (ret)
		return ret;

	tb->cfg_dev = tb_child("kv8_tu_cfg", &cfg_res, 1);
	tb->ipc_dev = tb_child("kv8_tu_ipc", ipc_res, 2);
	tb->timer_dev = tb_child("kv8_tu_timerirq", NULL, 0);
	if (IS_ERR(tb->cfg_dev) || IS_ERR(tb->ipc_dev) || IS_ERR(tb->timer_dev)) {
		tb_children_del();
		return -ENOMEM;
	}
	return 0;
}

static int tb_remove(struct platform_device *pdev)
{
	tb_children_del();
	return 0;
}

static struct platform_driver tb_driver = {
	.probe = tb_probe,
	.remove = tb_remove,
	.driver = {
		.name = "kv8_tu_testbed",
		.suppress_bind_attrs = true,
	},
};

static void tb_parse_withhold(void)
{
	const char *s = withhold;

	while (s && *s) {
		size_t len = strcspn(s, ",");
		int idx = tb_find(s, len);

		if (idx >= 0)
			tb->withheld[idx] = true;
		else
			pr_warn("kv8_tu_testbed: unknown channel in withhold\n");
		s += len;
		if (*s == ',')
			s++;
	}
}

static int __init tb_init(void)
{
	struct platform_device *self;
	int ret = -ENOMEM;

	if (cfg_size > TB_CFG_MAX || tx_size > TB_RING_MAX || rx_size > TB_RING_MAX)
		return -EINVAL;
	tb = kzalloc(sizeof(*tb), GFP_KERNEL);
	if (!tb)
		return -ENOMEM;
	tb->bounce = kmalloc(KV8_RING_SIZE, GFP_KERNEL);
	if (!tb->bounce)
		goto free;
	mutex_init(&tb->deliver);
	mutex_init(&tb->squat_lock);
	spin_lock_init(&tb->ack_lock);
	INIT_DELAYED_WORK(&tb->ack_work, tb_ack_work_fn);
	INIT_DELAYED_WORK(&tb->ipc_work, tb_ipc_work_fn);
	INIT_DELAYED_WORK(&tb->tick_work, tb_tick_work_fn);
	hrtimer_init(&tb->tick_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	tb->tick_timer.function = tb_tick_fn;
	tb->ticks_on = 1;
	tb->ipc_mode = IPC_ECHO;
	tb->ack_delay_ms = 150;
	tb_parse_withhold();

	/* The drivers' own memory type, so the two mappings agree. */
	tb->cfg = ioremap(carve_base + TB_CFG_OFF, TB_CFG_MAX);
	tb->tx = ioremap(carve_base + TB_TX_OFF, TB_RING_MAX);
	tb->rx = ioremap(carve_base + TB_RX_OFF, TB_RING_MAX);
	if (!tb->cfg || !tb->tx || !tb->rx)
		goto unmap;
	memset_io(tb->cfg, 0, TB_CFG_MAX);

	tb_wdg_probe();
	tb_debugfs();
	hrtimer_start(&tb->tick_timer, ms_to_ktime(1), HRTIMER_MODE_REL);
	mod_delayed_work(system_wq, &tb->ipc_work, 1);

	ret = platform_driver_register(&tb_driver);
	if (ret)
		goto stop;
	self = platform_device_register_simple("kv8_tu_testbed", PLATFORM_DEVID_NONE, NULL, 0);
	if (IS_ERR(self)) {
		ret = PTR_ERR(self);
		goto unregister;
	}
	if (!tb->cfg_dev) {	/* its probe failed */
		ret = -ENODEV;
		platform_device_unregister(self);
		goto unregister;
	}
	return 0;

unregister:
	platform_driver_unregister(&tb_driver);
stop:
	hrtimer_cancel(&tb->tick_timer);
	cancel_delayed_work_sync(&tb->ipc_work);
	cancel_delayed_work_sync(&tb->ack_work);
	cancel_delayed_work_sync(&tb->tick_work);
	debugfs_remove_recursive(tb->dbg);
	if (tb->wdg_probed)
		unregister_kretprobe(&tb->wdg_probe);
unmap:
	if (tb->rx)
		iounmap(tb->rx);
	if (tb->tx)
		iounmap(tb->tx);
	if (tb->cfg)
		iounmap(tb->cfg);
free:
	kfree(tb->bounce);
	kfree(tb);
	tb = NULL;
	return ret;
}

static void __exit tb_exit(void)
{
	platform_device_unregister(tb->self);
	platform_driver_unregister(&tb_driver);
	hrtimer_cancel(&tb->tick_timer);
	cancel_delayed_work_sync(&tb->ipc_work);
	cancel_delayed_work_sync(&tb->ack_work);
	cancel_delayed_work_sync(&tb->tick_work);
	debugfs_remove_recursive(tb->dbg);
	if (tb->wdg_probed)
		unregister_kretprobe(&tb->wdg_probe);
	if (tb->squat)
		class_destroy(tb->squat);
	iounmap(tb->rx);
	iounmap(tb->tx);
	iounmap(tb->cfg);
	kfree(tb->bounce);
	kfree(tb);
	tb = NULL;
}

module_init(tb_init);
module_exit(tb_exit);

MODULE_LICENSE("GPL v2");
MODULE_DESCRIPTION("KV8 timing unit test bed (test use only)");
