"""An object-heavy simulation: predators and prey on a ring of cells, each
an instance with methods, properties and attribute traffic."""


class Animal:
    def __init__(self, position, energy):
        self.position = position
        self.energy = energy
        self.alive = True

    @property
    def hungry(self):
        return self.energy < 10

    def move(self, size, step):
        self.position = (self.position + step) % size
        self.energy -= 1
        if self.energy <= 0:
            self.alive = False


class Prey(Animal):
    def graze(self, grass):
        if grass[self.position] > 0:
            grass[self.position] -= 1
            self.energy += 3


class Predator(Animal):
    def hunt(self, cells):
        victims = cells.get(self.position)
        if victims:
            victim = victims.pop()
            victim.alive = False
            self.energy += 5


class World:
    def __init__(self, size, prey, predators):
        self.size = size
        self.grass = [3] * size
        self.prey = [Prey(i * 7 % size, 12) for i in range(prey)]
        self.predators = [Predator(i * 13 % size, 20) for i in range(predators)]

    def step(self, tick):
        cells = {}
        for animal in self.prey:
            animal.move(self.size, 1 + tick % 3)
            animal.graze(self.grass)
            cells.setdefault(animal.position, []).append(animal)
        for animal in self.predators:
            animal.move(self.size, 2)
            if animal.hungry:
                animal.hunt(cells)
        self.prey = [a for a in self.prey if a.alive]
        self.predators = [a for a in self.predators if a.alive]
        for i in range(0, self.size, 5):
            self.grass[i] += 1


def main(ticks=400):
    world = World(500, 400, 40)
    for tick in range(ticks):
        world.step(tick)
    return len(world.prey), len(world.predators), sum(world.grass)
