"""The subcommands, one module each: `cmd_NAME(args)` runs one and gives its
exit status. A new one is a module here, its options in `cli/arguments.py`
and its entry in `cli._COMMANDS`."""
