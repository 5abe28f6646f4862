// SPDX-License-Identifier: GPL-2.0
/*
 * Timing unit configuration block: sysfs attributes for its fields, the
 * tick count as "/dev/ticks" and the LED matrix mask as "/dev/ledmem". Every
 * change is announced to the firmware with a request code on "req" and
 * confirmed by a message on "ack".
 */
#include <linux/cdev.h>
#include <linux/device.h>
#include <linux/fs.h>
#include <linux/io.h>
#include <linux/jiffies.h>
#include <linux/mailbox_client.h>
#include <linux/mod_devicetable.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/platform_device.h>
#include <linux/slab.h>
#include <linux/uaccess.h>
#include <linux/wait.h>

#include "kv8/kv8_compat.h"
#include "kv8/kv8_mbox.h"
#include "kv8/kv8_cfg.h"
#include "kv8/kv8_pos.h"

// Exposes a memory-mapped configuration block to user space through sysfs attributes and two
// character devices. A store writes its field and then sends a request code; a status read sends
// the code first and loads the field once it is acknowledged. Both hold cfg->lock across the pair,
// so one acked flag serves one exchange at a time. Tick reads have their own channels, lock and
// counters and do not take cfg->lock. Probe gets the channels, then the mapping, then creates what
// users can reach; remove takes the user-facing parts down before the channels they send on.
enum { CH_REQ, CH_ACK, CH_TICK_REQ, CH_TICK_ACK, CH_COUNT };

static const char *const kv8_cfg_ch_names[CH_COUNT] = {
	[CH_REQ] = "req", [CH_ACK] = "ack", [CH_TICK_REQ] = "tick_req", [CH_TICK_ACK] = "tick_ack",
};

struct kv8_cfg_chardev {
	dev_t devt;
	struct class *class;
	struct cdev cdev;
	struct device *dev;
};

struct kv8_tu_cfg {
	struct device *dev;
	void __iomem *block;
	u32 block_size;
	struct mbox_client cl[CH_COUNT];
	struct mbox_chan *ch[CH_COUNT];
	struct mutex lock;	/* one exchange at a time, with its field */
	// Kept here and not on the stack: mbox_send_message queues the pointer, not a copy, and a
	// non-blocking send may return before the controller has read it.
	u32 req;
	bool acked;
	wait_queue_head_t ack_wq;
	struct mutex tick_lock;	/* one tick exchange at a time */
	/*
	 * Tick requests sent and answers taken, never more answers than
	 * requests. The firmware answers in order, so a read's own answer is
	 * the one that brings the answers up to its request's number; one that
	 * comes late for a read that gave up counts for that read, not the next.
	 */
	spinlock_t tick_count_lock;
	// Both counters run freely and may wrap; they are compared by equality or by signed
	// difference, never by size.
	u32 tick_sent;
	u32 tick_answered;
	wait_queue_head_t tick_wq;
	struct kv8_cfg_chardev ticks;
	struct kv8_cfg_chardev ledmem;
};

/* The tick text belongs to its reader: openers never see each other's. */
struct kv8_cfg_ticks_file {
	struct kv8_tu_cfg *cfg;
	char text[KV8_CFG_TICK_TEXT];
	// Counts the NUL as well. 0 until a tick exchange has succeeded, which makes the next read
	// fetch a text whatever its position.
	u32 len;
};

// The table macros fill this by position, so the order of the fields must stay attr, offset, type,
// code.
struct kv8_cfg_attr {
	struct device_attribute attr;
	u32 offset;
	// Doubles as the byte width handed to kv8_cfg_load and kv8_cfg_save, hence the text type (0)
	// has to be sorted out before either is called.
	u32 type;
	u32 code;
};

/*
 * Byte accesses: two fields are not naturally aligned, and device memory on
 * the board does not take unaligned words.
 */
static u64 kv8_cfg_load(struct kv8_tu_cfg *cfg, u32 offset, u32 width)
{
	u64 value = 0;
	u32 i;

	// Starts at the highest byte, so the field is read as little-endian on any host: bytes 34 12
	// give 0x12 first, then 0x1234.
	for (i = width; i-- > 0;)
		value = (value << 8) | ioread8(cfg->block + offset + i);
	return value;
}

static void kv8_cfg_save(struct kv8_tu_cfg *cfg, u32 offset, u32 width, u64 value)
{
	u32 i;

	// The mirror of kv8_cfg_load, low byte first: 0x1234 with width 2 is stored as 34 12.
	for (i = 0; i < width; i++)
		iowrite8((u8)(value >> (8 * i)), cfg->block + offset + i);
}

static void kv8_cfg_ack_rx(struct mbox_client *cl, void *msg)
{
	struct kv8_tu_cfg *cfg = container_of(cl, struct kv8_tu_cfg, cl[CH_ACK]);

	// The message itself is not looked at; its arrival is the acknowledgement, and repeats change
	// nothing.
	if (READ_ONCE(cfg->acked))
		return;
	// Set before the wake-up, as the woken waiter tests the flag again and would otherwise go back
	// to sleep until its timeout.
	WRITE_ONCE(cfg->acked, true);
	wake_up_interruptible(&cfg->ack_wq);
}

static void kv8_cfg_tick_ack_rx(struct mbox_client *cl, void *msg)
{
	struct kv8_tu_cfg *cfg = container_of(cl, struct kv8_tu_cfg, cl[CH_TICK_ACK]);
	unsigned long flags;

	spin_lock_irqsave(&cfg->tick_count_lock, flags);
	/* An answer with no request waiting (one given up as lost) is dropped. */
	if (cfg->tick_answered != cfg->tick_sent)
		WRITE_ONCE(cfg->tick_answered, cfg->tick_answered + 1);
	spin_unlock_irqrestore(&cfg->tick_count_lock, flags);
	wake_up_interruptible(&cfg->tick_wq);
}

/* With cfg->lock held. 0 once the firmware acknowledged, else an error. */
static int kv8_tu_cfg_signal(struct kv8_tu_cfg *cfg, u32 code)
{
	long left;
	int ret;

	lockdep_assert_held(&cfg->lock);
	cfg->req = code;
	// Cleared before the send, because the acknowledgement can arrive before mbox_send_message
	// returns. Clearing it afterwards could erase that answer and turn a success into a timeout.
	WRITE_ONCE(cfg->acked, false);
	ret = mbox_send_message(cfg->ch[CH_REQ], &cfg->req);
	// A value of 0 or more only says that the message was queued; delivery is proved by the
	// acknowledgement.
	if (ret < 0)
		return ret;
	/* 100 ms whatever the tick rate. */
	left = wait_event_interruptible_timeout(cfg->ack_wq, READ_ONCE(cfg->acked),
						msecs_to_jiffies(100));
	// Negative means a signal ended the wait, 0 that the time ran out, and a positive value is the
	// time left once the flag was seen.
	if (left < 0)
		return (int)left;
	return left ? 0 : -ETIMEDOUT;
}

// The signed difference keeps working across the wrap: for seq 0, an answer count of 0xFFFFFFFF
// gives -1 (not yet) and a count of 0 gives 0 (answered).
static bool kv8_cfg_tick_answered(struct kv8_tu_cfg *cfg, u32 seq)
{
	return (s32)(READ_ONCE(cfg->tick_answered) - seq) >= 0;
}

// Numbers its request and waits until the answers reach that number. With 5 sent and 4 answered,
// this request is number 6: the late answer raises the count to 5 and wakes the reader in vain,
// the next one makes it 6 and ends the wait.
static int kv8_cfg_read_ticks(struct kv8_tu_cfg *cfg, u64 *ticks)
{
	u32 seq, before;
	long left;
	int ret;

	ret = mutex_lock_interruptible(&cfg->tick_lock);
	if (ret)
		return ret;
	spin_lock_irq(&cfg->tick_count_lock);
	// Counted before the send, since the callback drops an answer when no request is outstanding
	// and a quick one would be lost.
	seq = ++cfg->tick_sent;
	// Remembered so that a timeout can tell complete silence from answers that fell short.
	before = cfg->tick_answered;
	spin_unlock_irq(&cfg->tick_count_lock);
	ret = mbox_send_message(cfg->ch[CH_TICK_REQ], NULL);
	if (ret < 0) {
		/* Never sent, never answered. */
		spin_lock_irq(&cfg->tick_count_lock);
		cfg->tick_sent--;
		// An answer taken in the meantime may have been counted against the withdrawn number. From
		// 5 sent and 5 answered, the request makes 6 sent and a stray answer 6 answered; after the
		// step back both must be 5, or answers would exceed requests.
		if ((s32)(cfg->tick_answered - cfg->tick_sent) > 0)
			WRITE_ONCE(cfg->tick_answered, cfg->tick_sent);
		spin_unlock_irq(&cfg->tick_count_lock);
		goto out;
	}
	/* At least one whole jiffy: a one-jiffy wait may end at once. */
	left = wait_event_interruptible_timeout(cfg->tick_wq, kv8_cfg_tick_answered(cfg, seq),
						msecs_to_jiffies(10) + 1);
	// The count is loaded with tick_lock still held, so this driver sends no further tick request
	// while the eight bytes are fetched one at a time.
	if (left > 0) {
		ret = 0;
		*ticks = kv8_cfg_load(cfg, KV8_CFG_TICKS, 8);
	} else if (left < 0) {
		// The request stays counted as sent, so its answer, when it comes, is booked to it and not
		// to the next reader.
		ret = (int)left;
	} else {
		ret = -ETIMEDOUT;
		/*
		 * Answers came, yet not up to ours: an earlier request's was
		 * lost (a restarted firmware, say) and the one that came was
		 * most likely ours. Count afresh from here; this read still
		 * fails, as its count cannot be told from an older one.
		 */
		spin_lock_irq(&cfg->tick_count_lock);
		// After complete silence the counters are left apart: with 6 sent and 5 answered, a late
		// answer makes 6 and cannot satisfy the next read, which waits for 7.
		if (cfg->tick_answered != before)
			WRITE_ONCE(cfg->tick_answered, cfg->tick_sent);
		spin_unlock_irq(&cfg->tick_count_lock);
	}
out:
	mutex_unlock(&cfg->tick_lock);
	return ret;
}

// The exchange and the load share one hold of cfg->lock because several status attributes use the
// same offset, 60; another request in between could replace the answer before it is read.
static ssize_t cfg_status_attr_show(struct device *dev, struct device_attribute *da, char *buf)
{
	struct kv8_tu_cfg *cfg = dev_get_drvdata(dev);
	struct kv8_cfg_attr *a = container_of(da, struct kv8_cfg_attr, attr);
	u64 value = 0;
	u32 i = 0, limit;
	int ret;

	if (!kv8_cfg_type_valid(a->type))
		return -EINVAL;
	mutex_lock(&cfg->lock);
	ret = kv8_tu_cfg_signal(cfg, a->code);
	if (!ret && a->type == KV8_T_TEXT) {
		/* The firmware's text ends at its NUL, the line limit or the block. */
		limit = kv8_cfg_text_limit(cfg->block_size, a->offset);
		for (; i < limit; i++) {
			char c = (char)ioread8(cfg->block + a->offset + i);

			if (!c)
				break;
			buf[i] = c;
		}
	} else if (!ret) {
		value = kv8_cfg_load(cfg, a->offset, a->type);
	}
	mutex_unlock(&cfg->lock);
	if (ret)
		return ret;
	if (a->type == KV8_T_TEXT) {
		// The text has at most 255 characters, so the newline lands at index 255 at the latest,
		// well inside the page. An empty text gives a line with only the newline.
		buf[i++] = '\n';
		return i;
	}
	return kv8_cfg_format_number(buf, PAGE_SIZE, a->type, value);
}

// Sends no request: the field is shown as it stands in the block.
static ssize_t cfg_rw_attr_show(struct device *dev, struct device_attribute *da, char *buf)
{
	struct kv8_tu_cfg *cfg = dev_get_drvdata(dev);
	struct kv8_cfg_attr *a = container_of(da, struct kv8_cfg_attr, attr);

	if (a->type == KV8_T_TEXT || !kv8_cfg_type_valid(a->type))
		return -EINVAL;
	return kv8_cfg_format_number(buf, PAGE_SIZE, a->type, kv8_cfg_load(cfg, a->offset, a->type));
}

// The text is parsed before the block is touched, so bad input changes nothing. Numbers are cut to
// the field's width, not refused: 256 stored in a one-byte field becomes 0, and -1 in a four-byte
// field becomes 0xFFFFFFFF.
static ssize_t cfg_rw_attr_store(struct device *dev, struct device_attribute *da,
				 const char *buf, size_t count)
{
	struct kv8_tu_cfg *cfg = dev_get_drvdata(dev);
	struct kv8_cfg_attr *a = container_of(da, struct kv8_cfg_attr, attr);
	s64 value;
	int ret;

	ret = kv8_parse_s64(buf, &value);
	if (ret)
		return ret;
	if (a->type == KV8_T_TEXT || !kv8_cfg_type_valid(a->type))
		return -EINVAL;
	mutex_lock(&cfg->lock);
	// The field goes first and the code after it, so the new value is in place when the firmware
	// is told to look. If the exchange then fails, the value stays in the block although the write
	// reports an error.
	kv8_cfg_save(cfg, a->offset, a->type, kv8_cfg_cut((u64)value, a->type));
	ret = kv8_tu_cfg_signal(cfg, a->code);
	mutex_unlock(&cfg->lock);
	return ret ? ret : (ssize_t)count;
}

// Any number that parses triggers the reset, so "0" works just like "1"; empty or non-numeric text
// returns an error and sends nothing.
static ssize_t cfg_reset_attr_store(struct device *dev, struct device_attribute *da,
				    const char *buf, size_t count)
{
	struct kv8_tu_cfg *cfg = dev_get_drvdata(dev);
	s64 value;
	int ret;

	ret = kv8_parse_s64(buf, &value);
	if (ret)
		return ret;
	mutex_lock(&cfg->lock);
	ret = kv8_tu_cfg_signal(cfg, KV8_REQ_RESET);
	mutex_unlock(&cfg->lock);
	return ret ? ret : (ssize_t)count;
}

// Turns each table row into a static object named after its attribute. The row's name is also the
// sysfs file name, so renaming a row changes what user space sees.
#define KV8_STATUS_ATTR(n, m, o, t, c)                                              \
	static struct kv8_cfg_attr kv8_status_##n = {                               \
		__ATTR(n, m, cfg_status_attr_show, NULL), o, t, c };
#define KV8_CONFIG_ATTR(n, m, o, t, c)                                              \
	static struct kv8_cfg_attr kv8_config_##n = {                               \
		__ATTR(n, m, cfg_rw_attr_show, cfg_rw_attr_store), o, t, c };
KV8_CFG_STATUS_ATTRS(KV8_STATUS_ATTR)
KV8_CFG_CONFIG_ATTRS(KV8_CONFIG_ATTR)
static struct device_attribute kv8_config_reset_defaults =
	__ATTR(reset_defaults, KV8_CFG_RESET_MODE, NULL, cfg_reset_attr_store);

// The first attr is the device_attribute inside kv8_cfg_attr, the second the plain attribute that
// sysfs lists. The show and store functions go back the other way with container_of.
#define KV8_STATUS_PTR(n, m, o, t, c) &kv8_status_##n.attr.attr,
#define KV8_CONFIG_PTR(n, m, o, t, c) &kv8_config_##n.attr.attr,
static struct attribute *kv8_status_attrs[] = {
	KV8_CFG_STATUS_ATTRS(KV8_STATUS_PTR)
	NULL,
};
static struct attribute *kv8_config_attrs[] = {
	KV8_CFG_CONFIG_ATTRS(KV8_CONFIG_PTR)
	&kv8_config_reset_defaults.attr,
	NULL,
};
// The group name becomes a subdirectory of the device in sysfs.
static const struct attribute_group kv8_config_group = {
	.name = "config",
	.attrs = kv8_config_attrs,
};
static const struct attribute_group kv8_status_group = {
	.name = "status",
	.attrs = kv8_status_attrs,
};
static const struct attribute_group *kv8_cfg_groups[] = {
	&kv8_config_group,
	&kv8_status_group,
	NULL,
};

// The zeroed state has len 0, so the first read asks for a tick count.
static int tu_cfg_tickdev_open(struct inode *inode, struct file *file)
{
	struct kv8_cfg_ticks_file *tf = kzalloc(sizeof(*tf), GFP_KERNEL);

	if (!tf)
		return -ENOMEM;
	tf->cfg = container_of(inode->i_cdev, struct kv8_tu_cfg, ticks.cdev);
	file->private_data = tf;
	return 0;
}

static int tu_cfg_tickdev_release(struct inode *inode, struct file *file)
{
	kfree(file->private_data);
	return 0;
}

static ssize_t tu_cfg_tickdev_read(struct file *file, char __user *ubuf, size_t count,
				   loff_t *ppos)
{
	struct kv8_cfg_ticks_file *tf = file->private_data;
	size_t n;
	u64 ticks;
	int ret;

	// A new count is taken only at the start; later reads go on through the same text, so a number
	// read in pieces never mixes two counts. For "12345" and its NUL, reads of 4 bytes return 4,
	// then 2, then 0.
	if (kv8_text_needs_refresh(*ppos, tf->len)) {
		ret = kv8_cfg_read_ticks(tf->cfg, &ticks);
		if (ret)
			return ret;
		tf->len = kv8_cfg_format_ticks(tf->text, ticks);
	}
	n = kv8_text_read_len(*ppos, tf->len, count);
	if (!n)
		return 0;
	if (copy_to_user(ubuf, tf->text + *ppos, n))
		return -EFAULT;
	*ppos += n;
	return n;
}

// Going back to 0 is what makes the next read fetch a fresh count on an open file.
static loff_t tu_cfg_tickdev_llseek(struct file *file, loff_t offset, int whence)
{
	loff_t pos = kv8_ticks_seek(offset, whence);

	if (pos < 0)
		return pos;
	file->f_pos = pos;
	return pos;
}

static const struct file_operations kv8_ticks_fops = {
	.owner = THIS_MODULE,
	.open = tu_cfg_tickdev_open,
	.release = tu_cfg_tickdev_release,
	.read = tu_cfg_tickdev_read,
	.llseek = tu_cfg_tickdev_llseek,
};

static int tu_cfg_ledmask_open(struct inode *inode, struct file *file)
{
	file->private_data = container_of(inode->i_cdev, struct kv8_tu_cfg, ledmem.cdev);
	return 0;
}

static ssize_t tu_cfg_ledmask_read(struct file *file, char __user *ubuf, size_t count,
				   loff_t *ppos)
{
	struct kv8_tu_cfg *cfg = file->private_data;
	// Bounded by the window whatever the caller asks for, which also bounds the allocation below:
	// at position 700 a request for 4096 bytes becomes 68.
	size_t n = kv8_window_read_len(*ppos, KV8_CFG_LED_MASK_LEN, count);
	u8 *tmp;
	int ret = 0;

	if (!n)
		return 0;
	// Device memory needs the io accessors and user memory needs copy_to_user, so the bytes pass
	// through a kernel buffer.
	tmp = kmalloc(n, GFP_KERNEL);
	if (!tmp)
		return -ENOMEM;
	memcpy_fromio(tmp, cfg->block + KV8_CFG_LED_MASK + *ppos, n);
	if (copy_to_user(ubuf, tmp, n))
		ret = -EFAULT;
	kfree(tmp);
	if (ret)
		return ret;
	*ppos += n;
	return n;
}

static ssize_t tu_cfg_ledmask_write(struct file *file, const char __user *ubuf, size_t count,
				    loff_t *ppos)
{
	struct kv8_tu_cfg *cfg = file->private_data;
	long n = kv8_window_write_len(*ppos, KV8_CFG_LED_MASK_LEN, count);
	void __iomem *dst;
	unsigned long left;
	u8 *tmp;

	// Returns 0 for an empty write and -ENOMEM for a position outside the window. A write that
	// runs over the end is shortened: 100 bytes at position 760 store 8.
	if (n <= 0)
		return n;
	tmp = kmalloc(n, GFP_KERNEL);
	if (!tmp)
		return -ENOMEM;
	dst = cfg->block + KV8_CFG_LED_MASK + *ppos;
	// left is the number of bytes that could not be fetched. With n 10 and left 4, six bytes reach
	// the block, the other four are zeroed, and the position does not move.
	left = copy_from_user(tmp, ubuf, n);
	memcpy_toio(dst, tmp, n - left);
	kfree(tmp);
	if (left) {
		/* Never leave a half-old picture behind a failed write. */
		memset_io(dst + (n - left), 0, left);
		return -EFAULT;
	}
	*ppos += n;
	return n;
}

static loff_t tu_cfg_ledmask_llseek(struct file *file, loff_t offset, int whence)
{
	// A seek from the end is refused, and so is position 768, one past the last byte.
	loff_t pos = kv8_window_seek(file->f_pos, offset, whence, KV8_CFG_LED_MASK_LEN);

	if (pos < 0)
		return pos;
	file->f_pos = pos;
	return pos;
}

// Writes to the window do not notify the firmware; this call does, so a mask can be put together
// in several writes and announced once.
static long tu_cfg_ledmask_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct kv8_tu_cfg *cfg = file->private_data;
	int ret;

	if (cmd != KV8_CFG_LEDMEM_IOCTL)
		return -EINVAL;
	mutex_lock(&cfg->lock);
	ret = kv8_tu_cfg_signal(cfg, KV8_REQ_LED_MASK);
	mutex_unlock(&cfg->lock);
	return ret;
}

static const struct file_operations kv8_ledmem_fops = {
	.owner = THIS_MODULE,
	.open = tu_cfg_ledmask_open,
	.read = tu_cfg_ledmask_read,
	.write = tu_cfg_ledmask_write,
	.llseek = tu_cfg_ledmask_llseek,
	.unlocked_ioctl = tu_cfg_ledmask_ioctl,
	.compat_ioctl = tu_cfg_ledmask_ioctl,
};

static int kv8_cfg_chardev_add(struct kv8_tu_cfg *cfg, struct kv8_cfg_chardev *cd,
			       const char *name, const struct file_operations *fops)
{
	int ret;

	ret = alloc_chrdev_region(&cd->devt, 0, 1, name);
	if (ret)
		return ret;
	cdev_init(&cd->cdev, fops);
	cd->cdev.owner = THIS_MODULE;
	ret = cdev_add(&cd->cdev, cd->devt, 1);
	if (ret) {
		dev_err(cfg->dev, "Error %d adding char device %d:%d", ret, MAJOR(cd->devt),
			MINOR(cd->devt));
		goto unregister;
	}
	cd->class = kv8_class_create(name);
	if (IS_ERR(cd->class)) {
		ret = PTR_ERR(cd->class);
		dev_err(cfg->dev, "Error %d creating class", ret);
		goto del;
	}
	// The cdev is already live here, so whoever opens the node as soon as it appears finds its
	// operations in place.
	cd->dev = device_create(cd->class, cfg->dev, cd->devt, cfg, "%s", name);
	if (IS_ERR(cd->dev)) {
		ret = PTR_ERR(cd->dev);
		dev_err(cfg->dev, "Error %d creating device %s, %d:%d", ret, name,
			MAJOR(cd->devt), MINOR(cd->devt));
		goto destroy_class;
	}
	dev_info(cfg->dev, "registered char device %s, %d:%d\n", name, MAJOR(cd->devt),
		 MINOR(cd->devt));
	return 0;

destroy_class:
	class_destroy(cd->class);
del:
	cdev_del(&cd->cdev);
unregister:
	unregister_chrdev_region(cd->devt, 1);
	return ret;
}

// Undoes kv8_cfg_chardev_add backwards, the node first. Only for a device whose add succeeded.
static void kv8_cfg_chardev_del(struct kv8_cfg_chardev *cd)
{
	device_destroy(cd->class, cd->devt);
	class_destroy(cd->class);
	cdev_del(&cd->cdev);
	unregister_chrdev_region(cd->devt, 1);
}

static void kv8_cfg_free_channels(struct kv8_tu_cfg *cfg)
{
	// Request channels go before the channels that carry their answers. Entries never obtained are
	// NULL and skipped, so a partly filled array can be passed.
	static const int order[] = { CH_TICK_REQ, CH_TICK_ACK, CH_REQ, CH_ACK };
	unsigned int i;

	for (i = 0; i < ARRAY_SIZE(order); i++) {
		if (cfg->ch[order[i]])
			mbox_free_channel(cfg->ch[order[i]]);
		cfg->ch[order[i]] = NULL;
	}
}

static int kv8_cfg_request_channels(struct kv8_tu_cfg *cfg)
{
	bool missing = false;
	int i;

	for (i = 0; i < CH_COUNT; i++) {
		struct mbox_client *cl = &cfg->cl[i];
		struct mbox_chan *ch;

		cl->dev = cfg->dev;
		// Sends return without waiting for the transmission, and its completion is left to the
		// controller; the callers wait for the firmware's answer themselves.
		cl->tx_block = false;
		cl->knows_txdone = false;
		if (i == CH_ACK)
			cl->rx_callback = kv8_cfg_ack_rx;
		else if (i == CH_TICK_ACK)
			cl->rx_callback = kv8_cfg_tick_ack_rx;
		ch = kv8_mbox_request(cl, kv8_cfg_ch_names[i]);
		if (IS_ERR_OR_NULL(ch)) {
			dev_warn(cfg->dev, "Failed to request %s channel\n", kv8_cfg_ch_names[i]);
			// The loop goes on after a failure so that each absent channel is logged in one pass.
			missing = true;
			continue;
		}
		cfg->ch[i] = ch;
	}
	// All four are needed. The probe is deferred, not failed, because the mailbox controller may
	// appear later.
	if (missing) {
		kv8_cfg_free_channels(cfg);
		return -EPROBE_DEFER;
	}
	return 0;
}

static int kv8_tu_cfg_probe(struct platform_device *pdev)
{
	struct device *dev = &pdev->dev;
	struct kv8_tu_cfg *cfg;
	struct resource *res;
	int ret;

	cfg = devm_kzalloc(dev, sizeof(*cfg), GFP_KERNEL);
	if (!cfg)
		return -ENOMEM;
	cfg->dev = dev;
	// Locks and wait queues must be ready before the channels are requested, as a callback may run
	// from then on.
	mutex_init(&cfg->lock);
	mutex_init(&cfg->tick_lock);
	spin_lock_init(&cfg->tick_count_lock);
	init_waitqueue_head(&cfg->ack_wq);
	init_waitqueue_head(&cfg->tick_wq);
	platform_set_drvdata(pdev, cfg);

	ret = kv8_cfg_request_channels(cfg);
	if (ret)
		return ret;

	res = platform_get_resource(pdev, IORESOURCE_MEM, 0);
	// The minimum of 922 is the end of the last field, the 8-byte tick count at 914, so the fixed
	// offsets used here all lie inside the mapping.
	if (!res || resource_size(res) < KV8_CFG_BLOCK_MIN) {
		dev_err(dev, "memory region @ 0x%08llx too small to fit TU configuration\n",
			res ? (unsigned long long)res->start : 0ULL);
		ret = -EINVAL;
		goto free_channels;
	}
	cfg->block = devm_ioremap_resource(dev, res);
	if (IS_ERR(cfg->block)) {
		ret = PTR_ERR(cfg->block);
		goto free_channels;
	}
	// Capped to fit 32 bits; the status text limit is worked out from it.
	cfg->block_size = (u32)min_t(resource_size_t, resource_size(res), U32_MAX);
	dev_info(dev, "TU config at %p (phy. %pa), size %uK\n", cfg->block, &res->start,
		 cfg->block_size / 1024);

	ret = kv8_cfg_chardev_add(cfg, &cfg->ticks, "ticks", &kv8_ticks_fops);
	if (ret) {
		dev_err(dev, "Setup char device for tickdev failed, %d\n", ret);
		goto free_channels;
	}
	ret = kv8_cfg_chardev_add(cfg, &cfg->ledmem, "ledmem", &kv8_ledmem_fops);
	if (ret) {
		dev_err(dev, "Setup char device for ledmask failed, %d\n", ret);
		goto del_ticks;
	}
	/* Not with the device's lifetime: they must go before the channels. */
	ret = device_add_groups(dev, kv8_cfg_groups);
	if (ret) {
		dev_err(dev, "Unable to export sysfs group: %d\n", ret);
		goto del_ledmem;
	}
	dev_info(dev, "registered\n");
	return 0;

// Each label undoes the step before the one that failed and falls through to the earlier ones.
del_ledmem:
	kv8_cfg_chardev_del(&cfg->ledmem);
del_ticks:
	kv8_cfg_chardev_del(&cfg->ticks);
free_channels:
	kv8_cfg_free_channels(cfg);
	return ret;
}

static int kv8_tu_cfg_remove(struct platform_device *pdev)
{
	struct kv8_tu_cfg *cfg = platform_get_drvdata(pdev);

	/* Waits for attribute calls under way; none starts after it. */
	device_remove_groups(&pdev->dev, kv8_cfg_groups);
	// Their handlers send on the channels, which therefore go last.
	kv8_cfg_chardev_del(&cfg->ledmem);
	kv8_cfg_chardev_del(&cfg->ticks);
	kv8_cfg_free_channels(cfg);
	return 0;
}

static const struct of_device_id kv8_tu_cfg_of_match[] = {
	{ .compatible = "veltrona,kv8-tu-cfg" },
	{ }
};
MODULE_DEVICE_TABLE(of, kv8_tu_cfg_of_match);

static struct platform_driver kv8_tu_cfg_driver = {
	.probe = kv8_tu_cfg_probe,
	.remove = kv8_tu_cfg_remove,
	.driver = {
		.name = "kv8_tu_cfg",
		.of_match_table = kv8_tu_cfg_of_match,
		/* Open files and sysfs readers hold the state: no unbind by hand. */
		.suppress_bind_attrs = true,
	},
};
module_platform_driver(kv8_tu_cfg_driver);

MODULE_LICENSE("GPL v2");
MODULE_DESCRIPTION("KV8 timing unit configuration");
MODULE_ALIAS("platform:kv8_tu_cfg");
