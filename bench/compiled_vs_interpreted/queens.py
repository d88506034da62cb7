"""A recursive search: the solutions of the n-queens problem."""


def place(n, row, columns, diagonals, antidiagonals):
    if row == n:
        return 1
    found = 0
    for column in range(n):
        if column in columns or row + column in diagonals or row - column in antidiagonals:
            continue
        columns.add(column)
        diagonals.add(row + column)
        antidiagonals.add(row - column)
        found += place(n, row + 1, columns, diagonals, antidiagonals)
        columns.remove(column)
        diagonals.remove(row + column)
        antidiagonals.remove(row - column)
    return found


def main(n=9):
    return place(n, 0, set(), set(), set())
