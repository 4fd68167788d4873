package net.globalquake.api.packets.system;

import java.io.Serializable;

public class TerminationPacket implements Serializable {
    private static final long serialVersionUID = 0L;
    public final String cause;

    public TerminationPacket(String cause) {
        this.cause = cause;
    }
}
