"""What the end-to-end tests share, a module per concern. Each leans only on `processes`, and
`wine` on `xdisplay` too:

    processes   run a program with a limit, start one that ends with the test, end it, wait_until,
                the processes below one
    control     run the native control without windows or terminal; the /usr/bin (or any) overlay
    terminal    a program on a pseudo-terminal: read what it shows, type once it waits for a key
    holders     processes that hold a file, a test case owning a directory and its holders, the
                PIDs a report shows
    oracles     what fuser and lsof, the outside oracles, say (also inside a namespace), with the time
                a loaded machine needs
    namespaces  a pid namespace of the test's own, with its own /proc and mounts (root)
    xdisplay    an Xvfb of the tests' own, its settings daemon, the windows on it and the
                listing of their widgets that the tests' GTK module (tests/e2e/widget_listing) leaves
    wine        the Windows build under Wine: the prefix, its server, its programs
    hung_mount  a FUSE mount whose daemon is stopped
    signing     a throwaway code-signing certificate (openssl) and its password file
"""
