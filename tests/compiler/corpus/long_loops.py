"""Loops that run until something outside them steps in: another thread, a
signal handler, KeyboardInterrupt. The back-edge tests call these loops
directly; main() runs each once, briefly."""

import _thread
import itertools
import signal
import threading
import time


def spin_while():
    turns = 0
    while True:
        turns += 1


def spin_for():
    for turn in itertools.count():
        pass


def spin_comprehension():
    return [turn for turn in itertools.count() if turn < 0]


def spin_until(flag):
    turns = 0
    while not flag:
        turns += 1
        if turns < 0:
            continue
    return flag[0]


def worker(flag, steps):
    # Asleep while the caller enters its loop: the lock must come back.
    time.sleep(0.05)
    total = 0
    for step in range(steps):
        total += step
    flag.append(total)


def alarm_handler(flag):
    def handler(signum, frame):
        flag.append(signal.Signals(signum).name)
    return handler


def main():
    flag = []
    thread = threading.Thread(target=worker, args=(flag, 10000))
    thread.start()
    print("worker summed", spin_until(flag))
    thread.join()

    flag = []
    previous = signal.signal(signal.SIGALRM, alarm_handler(flag))
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.01)
        print("handler saw", spin_until(flag))
    finally:
        signal.signal(signal.SIGALRM, previous)

    timer = threading.Timer(0.01, _thread.interrupt_main)
    timer.start()
    try:
        spin_while()
    except KeyboardInterrupt:
        print("interrupted")
    timer.join()
    return "done"
