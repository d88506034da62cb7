"""An asyncio ping-pong: two tasks pass a ball through queues."""

import asyncio


async def player(name, inbox, outbox, rounds, log):
    for _ in range(rounds):
        ball = await inbox.get()
        log.append(name)
        await outbox.put(ball + 1)


async def game(rounds):
    ping, pong = asyncio.Queue(), asyncio.Queue()
    log = []
    tasks = [asyncio.create_task(player("ping", ping, pong, rounds, log)),
             asyncio.create_task(player("pong", pong, ping, rounds, log))]
    await ping.put(0)
    await asyncio.gather(*tasks)
    return await ping.get(), len(log)


def main(rounds=20000):
    return asyncio.run(game(rounds))
