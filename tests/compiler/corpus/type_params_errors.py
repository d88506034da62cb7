"""An error in a generic def's annotations is raised from its annotation
scope, a frame of its own between the definer and the def."""


def define():
    print("defining")

    def broken[T](
        x: T,
        y: Missing,
    ) -> T:
        pass

    return broken


def main():
    return define()
