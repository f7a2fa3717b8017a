# Shortcuts for those who have make; the README's two commands are the scripts themselves.
.PHONY: demo test build

build:
	bash scripts/build

demo:
	bash scripts/demo

test:
	bash scripts/test
