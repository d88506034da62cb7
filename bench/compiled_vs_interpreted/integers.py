"""Integer loops: a sieve, Collatz chains and greatest common divisors."""


def sieve(limit):
    composite = [False] * (limit + 1)
    count = 0
    i = 2
    while i <= limit:
        if not composite[i]:
            count += 1
            j = i * i
            while j <= limit:
                composite[j] = True
                j += i
        i += 1
    return count


def longest_collatz(limit):
    best, best_length = 1, 1
    for start in range(1, limit):
        n = start
        length = 1
        while n != 1:
            if n % 2 == 0:
                n = n // 2
            else:
                n = 3 * n + 1
            length += 1
        if length > best_length:
            best, best_length = start, length
    return best, best_length


def gcd_sum(limit):
    total = 0
    for a in range(1, limit):
        for b in range(1, limit, 7):
            x, y = a, b
            while y:
                x, y = y, x % y
            total += x
    return total


def main(scale=1):
    return sieve(200000 * scale), longest_collatz(20000 * scale), gcd_sum(300 * scale)
