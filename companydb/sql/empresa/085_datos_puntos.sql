/* Seed data of the loyalty add-on module (left out with it, like
   035_modulo_puntos.sql): a card product with two cards (serial numbers of
   the product), the first issued to a client, and the product's benefit.
   Card serials take ids no client has: a point's owner column holds a
   client's id or a card's, and the ERP draws both from one generator. */

INSERT INTO ARTICULOS (ARTICULO_ID, NOMBRE, ES_ALMACENABLE, SEGUIMIENTO, LINEA_ARTICULO_ID, UNIDAD_VENTA, COSTO_ULTIMA_COMPRA)
  VALUES (6, 'TARJETA CLIENTE FRECUENTE', 'N', 'S', 3, 'Pieza', 0);
INSERT INTO CLAVES_ARTICULOS (CLAVE_ARTICULO_ID, CLAVE_ARTICULO, ARTICULO_ID, ROL_CLAVE_ART_ID) VALUES (7, 'TAR-CF', 6, 1);

INSERT INTO ARTICULOS_DISCRETOS (ART_DISCRETO_ID, ARTICULO_ID, CLAVE, TIPO, FECHA) VALUES (101, 6, 'CF-0001', 'S', '2024-02-01');
INSERT INTO ARTICULOS_DISCRETOS (ART_DISCRETO_ID, ARTICULO_ID, CLAVE, TIPO, FECHA) VALUES (102, 6, 'CF-0002', 'S', '2024-02-01');

INSERT INTO EXP_TARJETAS (EXP_TARJETA_ID, CLIENTE_ID, ART_DISCRETO_ID, ESTATUS, F_VIGENCIA, F_ALTA, U_ALTA)
  VALUES (1, 3, 101, 'A', '2026-12-31', '2024-02-01', 'SYSDBA');

INSERT INTO EXP_TARJETAS_BEN (EXP_TAR_BEN_ID, TARJETA_ID, ARTICULO_ID, UNIDADES) VALUES (1, 6, 5, 1);
